// Texts between the phones and the PC: the newest ones, each with a copy button, in
// <div id="texts">, and (where the page has it) the box that sends one to the PC.
(function () {
  var words = {
    title: '最新文字',
    copy: '复制',
    copied: '已复制',
    copyFailed: '复制失败，请长按文字复制',
    cut: '只显示开头，全文见文件 ',
    sent: '文字已发送',
    sending: '正在发送...',
    empty: '请先输入文字',
    tooLong: ['文字超过 ', '，没有发送；请分成几段或存成文件上传'],
    notUtf8: '文字编码不对，没有发送',
    failed: '发送失败，请重试'
  };

  var style = document.createElement('style');
  style.textContent =
    '#texts { width: 90%; max-width: 500px; box-sizing: border-box; margin: 12px 0; }' +
    '#texts .title { font-size: 16px; font-weight: bold; margin-bottom: 6px; }' +
    '#texts .text { border: 1px solid #ddd; border-radius: 4px; padding: 8px; margin-bottom: 8px; background: #fafafa; }' +
    '#texts .time { font-size: 12px; color: #888; }' +
    '#texts pre { white-space: pre-wrap; word-break: break-all; margin: 6px 0; font-family: inherit; font-size: 15px; max-height: 10em; overflow: auto; }' +
    '#texts .copy { height: 36px; min-width: 88px; font-size: 16px; color: white; background: #4CAF50; border: 0; border-radius: 4px; }' +
    '#textSend { width: 90%; max-width: 500px; box-sizing: border-box; }' +
    '#textInput { width: 100%; box-sizing: border-box; height: 80px; font-size: 16px; }' +
    '#textSend .button { width: 100%; margin: 8px 0 4px; }' +
    '#textStatus { min-height: 20px; margin-bottom: 12px; text-align: center; font-size: 14px; color: #666; }' +
    '#textStatus.broken { color: #d9534f; }';
  document.head.appendChild(style);

  // On plain HTTP the Clipboard API is missing: the text is selected in a hidden box and
  // copied with execCommand, which still works inside a click.
  function copyBySelection(text) {
    var box = document.createElement('textarea');
    box.value = text;
    box.setAttribute('readonly', '');
    box.style.position = 'fixed';
    box.style.top = '0';
    box.style.left = '-9999px';
    document.body.appendChild(box);
    box.focus();
    box.select();
    box.setSelectionRange(0, text.length);
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    document.body.removeChild(box);
    return ok;
  }

  function copyText(text, button) {
    function done(ok) {
      button.textContent = ok ? words.copied : words.copyFailed;
      setTimeout(function () { button.textContent = words.copy; }, 2000);
    }
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(text).then(function () { done(true); },
        function () { done(copyBySelection(text)); });
    } else {
      done(copyBySelection(text));
    }
  }

  function showTexts(list) {
    var area = document.getElementById('texts');
    if (!area) return;
    area.textContent = '';
    if (!list.length) return;
    var title = document.createElement('div');
    title.className = 'title';
    title.textContent = words.title;
    area.appendChild(title);
    list.forEach(function (item) {
      var box = document.createElement('div');
      box.className = 'text';
      var time = document.createElement('div');
      time.className = 'time';
      time.textContent = item.time;
      var pre = document.createElement('pre');
      pre.textContent = item.text;
      var button = document.createElement('button');
      button.className = 'copy';
      button.textContent = words.copy;
      button.onclick = function () { copyText(item.text, button); };
      box.appendChild(time);
      box.appendChild(pre);
      if (item.cut) {
        var note = document.createElement('div');
        note.className = 'time';
        note.appendChild(document.createTextNode(words.cut));
        var link = document.createElement('a');
        link.href = '/download/' + encodeURIComponent(item.name);
        link.textContent = item.name;
        note.appendChild(link);
        box.appendChild(note);
      }
      box.appendChild(button);
      area.appendChild(box);
    });
  }

  // The server's limit, from its list of texts; a longer text is not sent at all.
  var maxBytes = 0;

  function utf8Length(text) {
    if (window.TextEncoder) return new TextEncoder().encode(text).length;
    return unescape(encodeURIComponent(text)).length;
  }

  function sizeText(bytes) {
    return bytes % 1048576 === 0 ? bytes / 1048576 + ' MiB' : Math.floor(bytes / 1024) + ' KiB';
  }

  function loadTexts() {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', '/wenzi/zuixin');
    xhr.onload = function () {
      var answer;
      try { answer = JSON.parse(xhr.responseText); } catch (e) { return; /* the password page */ }
      maxBytes = answer.max_bytes || 0;
      showTexts(answer.texts || []);
    };
    xhr.send();
  }

  function setupSending() {
    var input = document.getElementById('textInput');
    var button = document.getElementById('textButton');
    var status = document.getElementById('textStatus');
    if (!input || !button || !status) return;
    var busy = false;
    function show(text, broken) {
      status.textContent = text;
      status.className = broken ? 'broken' : '';
    }
    var answers = { 'ok': words.sent, 'empty': words.empty, 'not-utf8': words.notUtf8 };
    button.onclick = function () {
      if (busy) return;
      var text = input.value;
      if (!text) { show(words.empty, true); return; }
      if (maxBytes && utf8Length(text) > maxBytes) {
        show(words.tooLong[0] + sizeText(maxBytes) + words.tooLong[1], true);
        return;
      }
      busy = true;
      show(words.sending, false);
      // The body goes as UTF-8 whatever the page's own encoding.
      var xhr = new XMLHttpRequest();
      xhr.open('POST', '/wenzi');
      xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
      xhr.onload = function () {
        busy = false;
        var answer = xhr.responseText;
        show(answers[answer] || words.failed, answer !== 'ok');
        if (answer === 'ok') { input.value = ''; loadTexts(); }
      };
      xhr.onerror = function () { busy = false; show(words.failed, true); };
      xhr.send(text);
    };
  }

  setupSending();
  loadTexts();
})();
