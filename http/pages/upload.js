// The upload page's script: the picked files as a batch, sent several at a time.
// Before a batch the page asks the PC once which files it already holds and how much of
// each it holds for a resume (POST /yiyou); files already there are skipped, the others
// go out on up to kInFlight connections at once, each continuing from what the PC holds.
// A file whose connection breaks asks again (GET /xuchuan) and continues by itself.
var files = [];   // one job per picked file, in the order picked
var uploading = false;
var dropZone = document.getElementById('dropZone');
var fileInput = document.getElementById('fileInput');
var progressComplete = document.getElementById('progressComplete');
var uploadStatus = document.getElementById('uploadStatus');
var batchCounts = document.getElementById('batchCounts');
var fileList = document.getElementById('fileList');
var fileRows = document.getElementById('fileRows');
var uploadButton = document.getElementById('uploadButton');

// A phone that wakes from sleep often holds a connection that will never move again:
// one that shows no progress this long is dropped and the file continues on a new one.
var kStallMs = 20000;
// After the last byte the server only has to close the file and answer.
var kAnswerMs = 40000;
// Pauses between attempts grow up to this; a break this long ends the run.
var kLongestPauseMs = 30000;
var kGiveUpMs = 15 * 60 * 1000;
// Files sent at once: the browser's six connections to one server, so the link never waits
// for a file's answer (a retry's offset question takes the next connection that frees).
var kInFlight = 6;
var kRowHeight = 44;

var kStateWords = {
  waiting: '等待',
  asking: '询问中',
  sending: '发送中',
  resumed: '续传中',
  retrying: '等待重连',
  done: '完成',
  here: '电脑上已有，跳过',
  failed: '失败'
};

// ---- Files and their identity ----

// The server reads the name back from the query: characters that would end or
// split the query, or that its decoding would change, travel escaped.
function escapeName(name) {
  return name.replace(/[%&#+?]/g, function (c) {
    return '%' + c.charCodeAt(0).toString(16).toUpperCase();
  });
}

// Name, size and modification time tell one file from another of the same name,
// so a different file never continues the bytes of another.
function fileIdentity(file) {
  return 'file=' + escapeName(file.name) + '&size=' + file.size + '&modified=' + file.lastModified;
}

// Each file's uploads carry a random token that the PC ties its partial to: only this
// browser can continue it. Kept under the file's identity, so a reloaded page continues too.
function tokenOf(job) {
  if (job.token) return job.token;
  var key = 'upload-token:' + fileIdentity(job.file);
  var token = null;
  try { token = window.localStorage.getItem(key); } catch (e) { token = null; }
  if (!token || !/^[0-9a-f]{32}$/.test(token)) {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    token = '';
    for (var i = 0; i < bytes.length; i++) token += (bytes[i] + 256).toString(16).slice(1);
    try { window.localStorage.setItem(key, token); } catch (e) { /* private mode: this page only */ }
  }
  job.token = token;
  return token;
}

function forgetToken(job) {
  try { window.localStorage.removeItem('upload-token:' + fileIdentity(job.file)); } catch (e) { /* none kept */ }
}

function addFiles(list) {
  for (var i = 0; i < list.length; i++) {
    files.push({ file: list[i], index: files.length, state: 'waiting', held: 0, sent: 0,
                 failures: 0, breakStarted: 0, why: '', token: '' });
    counted.waiting++;
  }
  dropZone.textContent = files.map(function (job) { return job.file.name; }).join(', ');
  fileList.className = files.length ? 'shown' : '';
  fileRows.style.height = files.length * kRowHeight + 'px';
  showCounts();
  drawRows(true);
}

// ---- What the page shows ----

function sizeText(bytes) {
  if (bytes >= 1073741824) return (bytes / 1073741824).toFixed(1) + ' GB';
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + ' MB';
  if (bytes >= 1024) return Math.round(bytes / 1024) + ' KB';
  return bytes + ' B';
}

function speedText(bytesPerSecond) {
  if (bytesPerSecond >= 1048576) return (bytesPerSecond / 1048576).toFixed(1) + ' MB/s';
  return Math.round(bytesPerSecond / 1024) + ' KB/s';
}

function timeText(seconds) {
  seconds = Math.ceil(seconds);
  if (seconds < 60) return seconds + ' 秒';
  if (seconds < 3600) return Math.floor(seconds / 60) + ' 分 ' + (seconds % 60) + ' 秒';
  return Math.floor(seconds / 3600) + ' 小时 ' + Math.floor(seconds % 3600 / 60) + ' 分';
}

function showStatus(text, broken) {
  uploadStatus.textContent = text;
  uploadStatus.className = broken ? 'broken' : '';
}

// Counted as states change: a batch of thousands never walks its list for a line of text.
var counted = { waiting: 0, done: 0, here: 0, failed: 0 };
function bucket(state) {
  return state === 'done' || state === 'here' || state === 'failed' ? state : 'waiting';
}

function showCounts() {
  if (!files.length) { batchCounts.textContent = ''; return; }
  var text = '共 ' + files.length + ' 个文件：完成 ' + counted.done;
  if (counted.here) text += '，电脑上已有 ' + counted.here + ' 个（跳过）';
  if (counted.failed) text += '，失败 ' + counted.failed;
  if (counted.waiting) text += '，未完成 ' + counted.waiting;
  batchCounts.textContent = text;
}

function stateText(job) {
  var words = kStateWords[job.state];
  var size = job.file.size;
  if (job.state === 'sending' || job.state === 'resumed') {
    words += ' ' + (size > 0 ? Math.floor(job.sent / size * 100) : 100) + '%';
    if (job.state === 'resumed') words += '（从 ' + Math.floor(job.held / Math.max(size, 1) * 100) + '% 处继续）';
  } else if (job.state === 'failed' && job.why) {
    words += '：' + job.why;
  }
  return sizeText(size) + ' · ' + words;
}

// Only the rows that fit the list's window exist; they are filled anew as it scrolls.
var rowPool = [];
var drawPending = false;
function drawRows(now) {
  if (!now) {
    if (drawPending) return;
    drawPending = true;
    window.requestAnimationFrame(function () { drawPending = false; drawRows(true); });
    return;
  }
  var first = Math.max(0, Math.floor(fileList.scrollTop / kRowHeight) - 2);
  var wanted = Math.ceil((fileList.clientHeight || 360) / kRowHeight) + 4;
  while (rowPool.length < wanted) {
    var row = document.createElement('div');
    row.className = 'row';
    row.innerHTML = '<div class="name"></div><div class="state"></div><div class="bar"></div>';
    fileRows.appendChild(row);
    rowPool.push(row);
  }
  for (var k = 0; k < rowPool.length; k++) {
    var el = rowPool[k];
    var job = files[first + k];
    if (!job || k >= wanted) { el.style.display = 'none'; continue; }
    el.style.display = '';
    el.style.top = (first + k) * kRowHeight + 'px';
    el.children[0].textContent = job.file.name;
    el.children[1].textContent = stateText(job);
    el.children[1].className = 'state' + (job.state === 'done' ? ' done' : job.state === 'here' ? ' here' :
      job.state === 'failed' ? ' failed' : '');
    var active = job.state === 'sending' || job.state === 'resumed';
    el.children[2].style.width = active && job.file.size > 0 ? (job.sent / job.file.size * 100) + '%' : '0';
  }
}
fileList.addEventListener('scroll', function () { drawRows(false); });
// The list follows the files being sent until the visitor scrolls it.
var listFollows = true;
fileList.addEventListener('touchstart', function () { listFollows = false; });
fileList.addEventListener('wheel', function () { listFollows = false; });
function follow(job) {
  if (!listFollows) return;
  var top = Math.max(0, (job.index - 1) * kRowHeight);
  if (top > fileList.scrollTop) fileList.scrollTop = top;
}

function setState(job, state, why) {
  counted[bucket(job.state)]--;
  counted[bucket(state)]++;
  job.state = state;
  job.why = why || '';
  showCounts();
  drawRows(false);
}

// ---- The batch ----

var batch = null;  // { jobs, next, running, total, samples, shownAt }

function batchDone() {
  var done = 0;
  for (var i = 0; i < batch.jobs.length; i++) done += batch.jobs[i].sent;
  return done;
}

// The bar, the speed over the last few seconds and the time left, at most twice a second.
function showBatchProgress(force) {
  if (!batch) return;
  var now = Date.now();
  var done = batchDone();
  progressComplete.style.width = (batch.total > 0 ? Math.round(done / batch.total * 100) : 100) + '%';
  batch.samples.push([now, done]);
  while (batch.samples.length > 2 && now - batch.samples[1][0] >= 3000) batch.samples.shift();
  if (!force && now - batch.shownAt < 500) return;
  batch.shownAt = now;
  if (batch.broken) return;
  var text = '已发送 ' + sizeText(done) + ' / ' + sizeText(batch.total);
  var first = batch.samples[0];
  if (now - first[0] >= 500 && done > first[1]) {
    var speed = (done - first[1]) * 1000 / (now - first[0]);
    text += '，' + speedText(speed) + '，还剩约 ' + timeText((batch.total - done) / speed);
  }
  showStatus(text, false);
}

function uploadFailed() {
  console.log(uploadWords.failed);
}

function fileDone(job) {
  console.log(uploadWords.done);
  job.sent = job.file.size;
  forgetToken(job);
  setState(job, 'done');
  var line = document.createElement('p');
  line.textContent = job.file.name;
  document.body.appendChild(line);
  batch.running--;
  showBatchProgress(true);
  pump();
}

// Starts files until kInFlight are on their way; after the last one, the end.
function pump() {
  while (batch.running < kInFlight && batch.next < batch.jobs.length) {
    var job = batch.jobs[batch.next++];
    batch.running++;
    if (job.known) startFile(job); else askOffset(job);
  }
  if (batch.running > 0) return;
  var broken = batch.jobs.filter(function (job) { return job.state !== 'done'; }).length;
  var refused = counted.failed - broken;
  var skipped = counted.here;
  batch = null;
  uploading = false;
  if (broken === 0 && refused === 0) {
    // Long enough to read that files were skipped before the success page.
    setTimeout(function () { window.location.href = '/yinchang/success'; }, skipped ? 1500 : 0);
    return;
  }
  uploadButton.textContent = '点击上传文件';
  if (broken) {
    showStatus('网络长时间没有恢复，已停止重试。网络恢复后请再点击上传，已传完的部分不必重传。', true);
  } else {
    showStatus('有 ' + refused + ' 个文件的名字不能用在这台电脑上，请改名后再传；其余文件已传完。', true);
  }
}

function startFile(job) {
  follow(job);
  job.sent = job.held;
  if (job.held > 0) sendRest(job, job.held); else sendWhole(job);
}

// The one question of a batch: which files the PC already holds (same name, size and time)
// and how much of each it holds for a resume. Without an answer (an older server, a break)
// each file asks for itself as it starts.
function askBatch(jobs, then) {
  var lines = [];
  var asked = [];
  for (var i = 0; i < jobs.length; i++) {
    var file = jobs[i].file;
    if (/[\r\n]/.test(file.name) || file.name === '') continue;
    lines.push(file.size + '\t' + file.lastModified + '\t' + tokenOf(jobs[i]) + '\t' + file.name + '\n');
    asked.push(jobs[i]);
  }
  if (!asked.length) { then(); return; }
  showStatus('正在询问电脑上已有哪些文件…', false);
  var xhr = new XMLHttpRequest();
  xhr.open('POST', '/yiyou');
  xhr.timeout = kAnswerMs;
  xhr.onload = function () {
    var answer = null;
    try { answer = xhr.status === 200 ? JSON.parse(xhr.responseText).files : null; } catch (e) { answer = null; }
    if (answer && answer.length === asked.length) {
      for (var k = 0; k < asked.length; k++) {
        var job = asked[k], n = answer[k];
        if (n === -1) { job.sent = job.file.size; setState(job, 'here'); continue; }
        if (n === -2) { setState(job, 'failed', '文件名不能用在这台电脑上'); continue; }
        job.known = true;
        job.held = typeof n === 'number' && n > 0 && n <= job.file.size ? n : 0;
      }
    }
    then();
  };
  xhr.onerror = xhr.ontimeout = function () { then(); };
  xhr.send(lines.join(''));
}

function startBatch() {
  var jobs = files.filter(function (job) { return job.state !== 'done' && job.state !== 'here'; });
  for (var i = 0; i < jobs.length; i++) {
    var job = jobs[i];
    job.known = false; job.held = 0; job.sent = 0; job.failures = 0; job.breakStarted = 0;
    setState(job, 'waiting');
  }
  askBatch(jobs, function () {
    var sending = jobs.filter(function (job) { return job.state === 'waiting'; });
    var skipped = counted.here;
    batch = { jobs: sending, next: 0, running: 0, total: 0, samples: [], shownAt: 0, broken: false };
    for (var k = 0; k < sending.length; k++) batch.total += sending[k].file.size;
    if (skipped) showStatus('电脑上已有 ' + skipped + ' 个文件，跳过不传', false);
    pump();
  });
}

// ---- One file ----

// Asks how much of the file the server holds: after a break, or where the batch question
// went unanswered.
function askOffset(job) {
  setState(job, job.failures ? 'retrying' : 'asking');
  var xhr = new XMLHttpRequest();
  xhr.open('GET', '/xuchuan?' + fileIdentity(job.file));
  xhr.setRequestHeader('X-Upload-Token', tokenOf(job));
  xhr.timeout = kStallMs;
  xhr.onload = function () {
    if (xhr.status !== 200) { retryLater(job); return; }
    var text = xhr.responseText;
    var offset = /^[0-9]{1,16}$/.test(text) ? Number(text) : 0;
    if (offset > job.file.size) offset = 0;
    // Bytes the server did not hold before: the connection works again.
    if (offset > job.held) { job.failures = 0; job.breakStarted = 0; }
    job.held = offset;
    startFile(job);
  };
  xhr.onerror = xhr.ontimeout = function () { retryLater(job); };
  xhr.send();
}

// Nothing held: the ordinary upload, which the server keeps as a partial all the same.
function sendWhole(job) {
  var xhr = new XMLHttpRequest();
  xhr.open('POST', '/upload/?file=' + escapeName(job.file.name) + '&file_size=' + job.file.size);
  xhr.setRequestHeader('X-File-Modified', String(job.file.lastModified));
  xhr.setRequestHeader('X-Upload-Token', tokenOf(job));
  var form = new FormData();
  form.append('file', job.file);
  transfer(job, xhr, form, 0);
}

function sendRest(job, offset) {
  var xhr = new XMLHttpRequest();
  xhr.open('POST', '/xuchuan?' + fileIdentity(job.file) + '&offset=' + offset);
  xhr.setRequestHeader('Content-Type', 'application/octet-stream');
  xhr.setRequestHeader('X-Upload-Token', tokenOf(job));
  transfer(job, xhr, job.file.slice(offset), offset);
}

// Sends one request of a file; offset is where its body starts in the file.
function transfer(job, xhr, body, offset) {
  var size = job.file.size;
  var settled = false;
  var allSent = false;
  var lastSign = Date.now();
  setState(job, offset > 0 ? 'resumed' : 'sending');
  var watch = setInterval(function () {
    if (Date.now() - lastSign < (allSent ? kAnswerMs : kStallMs)) return;
    settle();
    xhr.abort();
    retryLater(job);
  }, 1000);
  function settle() {
    settled = true;
    clearInterval(watch);
  }
  xhr.upload.onprogress = function (e) {
    if (settled || !e.lengthComputable || e.total === 0) return;
    lastSign = Date.now();
    // A multipart body carries a little framing around the file: scale it to the file.
    job.sent = Math.min(size, offset + Math.round(e.loaded / e.total * (size - offset)));
    drawRows(false);
    showBatchProgress(false);
  };
  xhr.upload.onload = function () { allSent = true; lastSign = Date.now(); };
  xhr.onload = function () {
    if (settled) return;
    settle();
    if (xhr.status !== 200) { retryLater(job); return; }
    fileDone(job);
  };
  xhr.onerror = function () {
    if (settled) return;
    settle();
    retryLater(job);
  };
  xhr.send(body);
}

// Waits 1, 2, 4 ... up to 30 seconds between attempts; gives up only after a long break.
function retryLater(job) {
  var now = Date.now();
  if (!job.breakStarted) {
    job.breakStarted = now;
    uploadFailed();
  }
  job.sent = job.held;
  if (now - job.breakStarted >= kGiveUpMs) {
    setState(job, 'failed', '网络长时间没有恢复');
    batch.running--;
    pump();
    return;
  }
  setState(job, 'retrying');
  var pause = Math.min(kLongestPauseMs, 1000 * Math.pow(2, job.failures));
  job.failures++;
  var until = now + pause;
  var tick = function () {
    var left = Math.ceil((until - Date.now()) / 1000);
    if (left <= 0) {
      batch.broken = false;
      askOffset(job);
      return;
    }
    batch.broken = true;
    showStatus('网络中断，' + left + ' 秒后重新连接…', true);
    setTimeout(tick, Math.min(1000, until - Date.now()));
  };
  tick();
}

// ---- The page's controls ----

window.addEventListener('dragover', function (e) { e.preventDefault(); });
window.addEventListener('drop', function (e) { e.preventDefault(); });
// Leaving the page would drop the files being sent.
window.addEventListener('beforeunload', function (e) {
  if (!uploading) return;
  e.preventDefault();
  e.returnValue = '';
});
dropZone.addEventListener('dragover', function (e) {
  e.preventDefault();
  dropZone.style.background = '#f0f0f0';
});
dropZone.addEventListener('dragleave', function () { dropZone.style.background = 'white'; });
dropZone.addEventListener('drop', function (e) {
  e.preventDefault();
  e.stopPropagation();
  dropZone.style.background = 'white';
  addFiles(e.dataTransfer.files);
});
fileInput.addEventListener('change', function () { addFiles(fileInput.files); });
// One run at a time: a second click while files are going would send them twice at once.
// After a run that stopped, the next click sends what is not done yet.
uploadButton.addEventListener('click', function () {
  if (uploading) return;
  uploading = true;
  uploadButton.textContent = '正在上传，请耐心等待';
  progressComplete.style.width = '0%';
  startBatch();
});
