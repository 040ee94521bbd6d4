// The speed test: bytes from memory to the PC and back, timed. Each way first sends a
// little to guess the speed, then enough for about five seconds (at most 256 MiB, and it
// stops at ten seconds whatever happens).
(function () {
  var kMiB = 1024 * 1024;
  var kMostBytes = 256 * kMiB;
  var kAimMs = 5000;
  var kLongestMs = 10000;
  var upBox = document.getElementById('up');
  var downBox = document.getElementById('down');
  var realBox = document.getElementById('real');
  var stateBox = document.getElementById('state');
  var verdictBox = document.getElementById('verdict');
  var startButton = document.getElementById('startButton');
  var running = false;
  var chunk = null;

  // Megabytes (10^6 bytes) a second, as phones and routers count them.
  function rateText(bytes, ms) {
    var rate = bytes / ms / 1000;
    return rate >= 10 ? rate.toFixed(0) : rate >= 1 ? rate.toFixed(1) : rate.toFixed(2);
  }

  function randomChunk() {
    if (chunk) return chunk;
    chunk = new Uint8Array(kMiB);
    for (var at = 0; at < chunk.length; at += 65536) {
      crypto.getRandomValues(chunk.subarray(at, at + 65536));
    }
    return chunk;
  }

  function body(bytes) {
    var parts = [];
    var whole = Math.floor(bytes / kMiB);
    for (var i = 0; i < whole; i++) parts.push(randomChunk());
    if (bytes % kMiB) parts.push(randomChunk().subarray(0, bytes % kMiB));
    return new Blob(parts);
  }

  function sizeFor(rateBytesPerMs, least) {
    var size = Math.round(rateBytesPerMs * kAimMs);
    return Math.max(least, Math.min(kMostBytes, size));
  }

  // Resolves {bytes, ms}: the server's count of the bytes after its first read and the
  // time they took; the page's own progress when the server's time is too short to tell.
  function upload(bytes) {
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      var started = 0, last = null, first = null;
      xhr.open('POST', '/cesu/shangchuan');
      xhr.timeout = kLongestMs + 5000;
      xhr.upload.onprogress = function (e) {
        var now = performance.now();
        if (!first) first = {loaded: e.loaded, t: now};
        last = {loaded: e.loaded, t: now};
      };
      var cut = setTimeout(function () { xhr.abort(); }, kLongestMs);
      xhr.onload = function () {
        clearTimeout(cut);
        var answer = null;
        try { answer = JSON.parse(xhr.responseText); } catch (e) {}
        if (!answer) return reject(new Error('answer'));
        if (answer.busy) return reject(new Error('busy'));
        if (answer.ms >= 200) return resolve({bytes: answer.bytes, ms: answer.ms});
        resolve({bytes: bytes, ms: Math.max(1, performance.now() - started)});
      };
      function fromProgress() {
        clearTimeout(cut);
        if (first && last && last.t - first.t > 500) {
          resolve({bytes: last.loaded - first.loaded, ms: last.t - first.t});
        } else {
          reject(new Error('upload'));
        }
      }
      xhr.onabort = fromProgress;
      xhr.onerror = fromProgress;
      xhr.ontimeout = fromProgress;
      started = performance.now();
      xhr.send(body(bytes));
    });
  }

  // Resolves {bytes, ms} counted from the first bytes that arrived to the last.
  function download(bytes) {
    var controller = new AbortController();
    var cut = setTimeout(function () { controller.abort(); }, kLongestMs);
    var got = 0, firstAt = 0, firstBytes = 0, lastAt = 0;
    function result() {
      clearTimeout(cut);
      if (!lastAt || lastAt - firstAt < 1) throw new Error('download');
      return {bytes: got - firstBytes, ms: lastAt - firstAt};
    }
    return fetch('/cesu/xiazai?size=' + bytes, {cache: 'no-store', signal: controller.signal})
      .then(function (response) {
        if ((response.headers.get('Content-Type') || '').indexOf('json') >= 0) {
          throw new Error('busy');
        }
        var reader = response.body.getReader();
        function pump() {
          return reader.read().then(function (part) {
            if (part.done) return result();
            var now = performance.now();
            got += part.value.length;
            if (!firstAt) { firstAt = now; firstBytes = got; }
            lastAt = now;
            return pump();
          });
        }
        return pump();
      })
      .catch(function (error) {
        if (error.message === 'busy' || !lastAt || lastAt - firstAt < 500) throw error;
        return result();  // cut at ten seconds: what arrived until then
      });
  }

  function loadRecord() {
    return fetch('/cesu/jilu', {cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (answer) { return answer.last_upload; })
      .catch(function () { return null; });
  }

  function showRecord(record) {
    if (!record || !record.ms) return null;
    realBox.textContent = '这台手机最近一次真实上传：' + rateText(record.bytes, record.ms) + ' MB/s';
    return record.bytes / record.ms;
  }

  function verdict(upRate, realRate) {
    if (realRate === null) {
      return '没有真实上传的记录：传一个文件后再测一次，就能看出是网络还是电脑的硬盘拖慢了上传。';
    }
    if (realRate < upRate * 0.7) {
      return '真实上传比测速慢得多：瓶颈多半在电脑写硬盘（或电脑太忙），不在网络。';
    }
    return '真实上传和测速差不多：瓶颈在网络，靠近路由器或改用5GHz的Wi-Fi会更快。';
  }

  function run() {
    if (running) return;
    running = true;
    verdictBox.textContent = '';
    upBox.textContent = '上传 -- MB/s';
    downBox.textContent = '下载 -- MB/s';
    var upRate = 0;
    stateBox.textContent = '正在测上传……';
    upload(kMiB)
      .then(function (probe) { return upload(sizeFor(probe.bytes / probe.ms, kMiB)); })
      .then(function (up) {
        upRate = up.bytes / up.ms;
        upBox.textContent = '上传 ' + rateText(up.bytes, up.ms) + ' MB/s';
        stateBox.textContent = '正在测下载……';
        return download(2 * kMiB);
      })
      .then(function (probe) { return download(sizeFor(probe.bytes / probe.ms, 2 * kMiB)); })
      .then(function (down) {
        downBox.textContent = '下载 ' + rateText(down.bytes, down.ms) + ' MB/s';
        return loadRecord();
      })
      .then(function (record) {
        verdictBox.textContent = verdict(upRate, showRecord(record));
        stateBox.textContent = '测速完成';
      })
      .catch(function (error) {
        stateBox.textContent = error && error.message === 'busy'
          ? '这台手机的另一个测速正在进行，请稍后再试'
          : '测速中断了，请再试一次';
      })
      .then(function () { running = false; });
  }

  startButton.addEventListener('click', run);
  loadRecord().then(showRecord);
})();
