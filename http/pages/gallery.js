// The gallery: the download folder's files as tiles (thumbnails for pictures, kind icons for
// the rest), sorted and filtered here, drawn only where the screen is (a folder of thousands
// scrolls as lightly as one of ten); a full-screen viewer that swipes; saving many files one
// after another, or as one ZIP the server builds while sending it.
// Names reach the page only through textContent and encoded URLs, never as markup.
(function () {
'use strict';

var T = {
  count: '共 {n} 个文件',
  shown: '，显示 {n} 个',
  picked: '，已选 {n} 个',
  loading: '正在读取文件列表……',
  loadFailed: '读取文件列表失败，请刷新页面',
  empty: '文件夹里还没有文件',
  pickFirst: '请先点“选择”再点文件，或点“全选”',
  saving: '正在保存第 {i} / {n} 个：{name}',
  saved: '已交给浏览器保存 {n} 个文件。浏览器若询问“下载多个文件”，请点允许；iPhone 会逐个询问。图片也可在查看时长按，选“存储到照片”。',
  zipping: '正在打包下载 {n} 个文件（{size}），浏览器会显示进度',
  zipParts: '所选文件太多，分成 {p} 个压缩包依次下载',
  pick: '选择',
  done: '完成',
  all: '全选',
  none: '全不选'
};

var kImage = /\.(jpe?g|png|gif|webp|bmp|heic|heif|avif|tiff?)$/i;
var kShownImage = /\.(jpe?g|png|gif|webp|bmp|avif|svg)$/i;  // what a browser itself shows
var kVideo = /\.(mp4|m4v|mov|webm|mkv|avi|3gp|wmv|flv|ts|mpe?g)$/i;
var kAudio = /\.(mp3|m4a|aac|wav|flac|ogg|opus|amr|wma)$/i;
var kDoc = /\.(pdf|docx?|xlsx?|pptx?|txt|md|csv|rtf|odt|ods|odp|wps)$/i;
var kArchive = /\.(zip|rar|7z|tar|gz|bz2|xz|tgz)$/i;
var kApp = /\.(apk|exe|msi|ipa|dmg)$/i;
// A request head the server takes is at most 64 KiB: a selection's query stays well below.
var kLongestQuery = 48000;
var kSaveGapMs = 700;

var files = [];      // as the server listed them: {name, size, time}
var view = [];       // files shown, sorted and filtered
var picked = new Set();  // names
var picking = false;
var drawn = new Map();   // index in view -> tile element
var columns = 3, tileWidth = 120, tileHeight = 170;
var viewing = -1;

var grid = document.getElementById('grid');
var filterBox = document.getElementById('filter');
var sortBox = document.getElementById('sort');
var countText = document.getElementById('count');
var statusText = document.getElementById('status');
var progressDone = document.getElementById('progressDone');
var pickButton = document.getElementById('pick');
var allButton = document.getElementById('all');

function fill(text, values) {
  return text.replace(/\{(\w+)\}/g, function (m, key) { return String(values[key]); });
}

function showStatus(text, broken) {
  statusText.textContent = text;
  statusText.className = broken ? 'broken' : '';
}

function showProgress(done, total) {
  progressDone.style.width = (total > 0 ? Math.round(done / total * 100) : 0) + '%';
}

function kindOf(name) {
  if (kImage.test(name)) return 'image';
  if (kVideo.test(name)) return 'video';
  if (kAudio.test(name)) return 'audio';
  if (kDoc.test(name)) return 'doc';
  if (kArchive.test(name)) return 'archive';
  if (kApp.test(name)) return 'app';
  return 'other';
}

function extensionOf(name) {
  var dot = name.lastIndexOf('.');
  return dot > 0 && name.length - dot <= 6 ? name.slice(dot + 1).toUpperCase() : '';
}

function sizeText(bytes) {
  if (bytes < 1024) return bytes + ' B';
  if (bytes < 1048576) return (bytes / 1024).toFixed(1) + ' KB';
  if (bytes < 1073741824) return (bytes / 1048576).toFixed(1) + ' MB';
  return (bytes / 1073741824).toFixed(2) + ' GB';
}

function two(n) { return n < 10 ? '0' + n : '' + n; }

function dayText(seconds) {
  var d = new Date(seconds * 1000);
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
}

function dateText(seconds) {
  var d = new Date(seconds * 1000);
  return dayText(seconds) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

// As the listing's links: UTF-8, every byte but the unreserved ones escaped.
function encodeName(name) {
  return encodeURIComponent(name).replace(/[!'()*]/g, function (c) {
    return '%' + c.charCodeAt(0).toString(16).toUpperCase();
  });
}

function fileUrl(file) { return '/download/' + encodeName(file.name); }
function thumbUrl(file) {
  return '/suolvetu/' + encodeName(file.name) + '?v=' + file.size + '-' + file.time;
}

function makeIcon(file) {
  var icon = document.createElement('div');
  icon.className = 'icon ' + kindOf(file.name);
  var ext = document.createElement('span');
  ext.className = 'ext';
  ext.textContent = extensionOf(file.name);
  icon.appendChild(ext);
  return icon;
}

// ---- the list: sorting, filtering, counts

function compareBy(order) {
  var byName = function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; };
  if (order === 'old') return function (a, b) { return a.time - b.time || byName(a, b); };
  if (order === 'name') return function (a, b) { return a.name.localeCompare(b.name, 'zh') || byName(a, b); };
  if (order === 'size') return function (a, b) { return b.size - a.size || byName(a, b); };
  return function (a, b) { return b.time - a.time || byName(a, b); };
}

function rebuildView() {
  var words = filterBox.value.trim().toLowerCase();
  view = files.filter(function (f) { return !words || f.name.toLowerCase().indexOf(words) >= 0; });
  view.sort(compareBy(sortBox.value));
  clearTiles();
  layout();
  showCounts();
}

function showCounts() {
  var text = fill(T.count, { n: files.length });
  if (view.length !== files.length) text += fill(T.shown, { n: view.length });
  if (picked.size > 0) text += fill(T.picked, { n: picked.size });
  countText.textContent = text;
  var everyShownPicked = view.length > 0 && view.every(function (f) { return picked.has(f.name); });
  allButton.textContent = everyShownPicked ? T.none : T.all;
}

// ---- the grid: only the rows near the screen exist as elements

function layout() {
  var width = grid.clientWidth || window.innerWidth;
  columns = Math.max(3, Math.floor(width / 130));
  tileWidth = Math.floor(width / columns);
  tileHeight = tileWidth + 44;
  grid.style.height = Math.ceil(view.length / columns) * tileHeight + 'px';
  draw();
}

function clearTiles() {
  drawn.forEach(function (tile) { tile.remove(); });
  drawn.clear();
}

var drawPending = false;
function draw() {
  drawPending = false;
  var top = grid.getBoundingClientRect().top;
  var firstRow = Math.max(0, Math.floor(-top / tileHeight) - 2);
  var lastRow = Math.floor((window.innerHeight - top) / tileHeight) + 2;
  var first = firstRow * columns;
  var last = Math.min(view.length - 1, (lastRow + 1) * columns - 1);
  drawn.forEach(function (tile, i) {
    if (i < first || i > last) { tile.remove(); drawn.delete(i); }
  });
  for (var i = first; i <= last; i++) {
    if (!drawn.has(i)) {
      var tile = makeTile(view[i], i);
      grid.appendChild(tile);
      drawn.set(i, tile);
    }
  }
  scheduleThumbnails();
}

function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  window.requestAnimationFrame(draw);
}

function makeTile(file, i) {
  var tile = document.createElement('div');
  tile.className = 'tile' + (picked.has(file.name) ? ' picked' : '');
  tile.style.left = (i % columns) * tileWidth + 'px';
  tile.style.top = Math.floor(i / columns) * tileHeight + 'px';
  tile.style.width = tileWidth + 'px';
  tile.style.height = tileHeight + 'px';
  tile.dataset.index = i;
  var frame = document.createElement('div');
  frame.className = 'frame';
  frame.style.height = (tileWidth - 6) + 'px';
  if (kImage.test(file.name)) {
    var img = document.createElement('img');
    img.alt = '';
    img.decoding = 'async';
    img.loading = 'lazy';
    img.dataset.src = thumbUrl(file);
    // No thumbnail (not made yet by this server, or a picture it cannot read): the kind icon.
    img.onerror = function () { img.remove(); frame.insertBefore(makeIcon(file), frame.firstChild); };
    frame.appendChild(img);
  } else {
    frame.appendChild(makeIcon(file));
  }
  var mark = document.createElement('div');
  mark.className = 'mark';
  frame.appendChild(mark);
  var name = document.createElement('div');
  name.className = 'name';
  name.textContent = file.name;
  var meta = document.createElement('div');
  meta.className = 'meta';
  meta.textContent = sizeText(file.size) + ' \u00B7 ' + dayText(file.time);
  meta.title = dateText(file.time);
  tile.appendChild(frame);
  tile.appendChild(name);
  tile.appendChild(meta);
  return tile;
}

// Thumbnails are asked for once scrolling rests: a fling through thousands of files must not
// queue thousands of requests for tiles already gone.
var thumbTimer = 0;
function scheduleThumbnails() {
  clearTimeout(thumbTimer);
  thumbTimer = setTimeout(function () {
    drawn.forEach(function (tile) {
      var img = tile.querySelector('img[data-src]');
      if (img) { img.src = img.dataset.src; img.removeAttribute('data-src'); }
    });
  }, 120);
}

grid.addEventListener('click', function (e) {
  var tile = e.target.closest('.tile');
  if (!tile) return;
  var i = Number(tile.dataset.index);
  if (picking) {
    togglePick(view[i].name);
    tile.classList.toggle('picked', picked.has(view[i].name));
  } else {
    openViewer(i);
  }
});

window.addEventListener('scroll', scheduleDraw, { passive: true });
window.addEventListener('resize', function () { clearTiles(); layout(); });
var filterTimer = 0;
filterBox.addEventListener('input', function () {
  clearTimeout(filterTimer);
  filterTimer = setTimeout(rebuildView, 150);
});
sortBox.addEventListener('change', rebuildView);

// ---- choosing files

function togglePick(name) {
  if (picked.has(name)) picked.delete(name); else picked.add(name);
  showCounts();
}

function setPicking(on) {
  picking = on;
  grid.classList.toggle('picking', on);
  pickButton.textContent = on ? T.done : T.pick;
  pickButton.classList.toggle('on', on);
}

pickButton.addEventListener('click', function () { setPicking(!picking); });
allButton.addEventListener('click', function () {
  var everyShownPicked = view.length > 0 && view.every(function (f) { return picked.has(f.name); });
  view.forEach(function (f) { if (everyShownPicked) picked.delete(f.name); else picked.add(f.name); });
  setPicking(true);
  drawn.forEach(function (tile, i) { tile.classList.toggle('picked', picked.has(view[i].name)); });
  showCounts();
});

// The chosen files in the order shown.
function chosenFiles() {
  var shownNames = new Set(view.map(function (f) { return f.name; }));
  var list = view.filter(function (f) { return picked.has(f.name); });
  files.forEach(function (f) { if (picked.has(f.name) && !shownNames.has(f.name)) list.push(f); });
  return list;
}

// ---- saving: one file after another, each through the browser's own download

var saving = false;
function startDownload(url, name) {
  var a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

document.getElementById('save').addEventListener('click', function () {
  var list = chosenFiles();
  if (list.length === 0) return showStatus(T.pickFirst, true);
  if (saving) return;
  saving = true;
  var i = 0;
  (function next() {
    if (i >= list.length) {
      saving = false;
      showProgress(1, 1);
      return showStatus(fill(T.saved, { n: list.length }));
    }
    var f = list[i++];
    showStatus(fill(T.saving, { i: i, n: list.length, name: f.name }));
    showProgress(i - 1, list.length);
    startDownload(fileUrl(f), f.name);
    setTimeout(next, kSaveGapMs);
  })();
});

// ---- one ZIP: every file is "/dabao"; a choice names its files ("f=") or, when that is
// shorter, the files it leaves out ("x="); a choice too long for one request goes as parts.

function zipQueries(list) {
  if (list.length === files.length) return [''];
  var chosen = new Set(list.map(function (f) { return f.name; }));
  var leftOut = files.filter(function (f) { return !chosen.has(f.name); });
  var take = list.map(function (f) { return 'f=' + encodeName(f.name); }).join('&');
  var skip = leftOut.map(function (f) { return 'x=' + encodeName(f.name); }).join('&');
  if (skip.length < take.length && skip.length <= kLongestQuery) return ['?' + skip];
  var parts = [], part = '';
  list.forEach(function (f) {
    var field = 'f=' + encodeName(f.name);
    if (part && part.length + field.length + 1 > kLongestQuery) { parts.push('?' + part); part = ''; }
    part += (part ? '&' : '') + field;
  });
  if (part) parts.push('?' + part);
  return parts;
}

document.getElementById('zip').addEventListener('click', function () {
  var list = chosenFiles();
  if (list.length === 0) return showStatus(T.pickFirst, true);
  var total = list.reduce(function (sum, f) { return sum + f.size; }, 0);
  var queries = zipQueries(list);
  showStatus(fill(T.zipping, { n: list.length, size: sizeText(total) }) +
             (queries.length > 1 ? '。' + fill(T.zipParts, { p: queries.length }) : ''));
  queries.forEach(function (query, k) {
    setTimeout(function () { startDownload('/dabao' + query, ''); }, k * kSaveGapMs);
  });
});

// ---- the viewer

var viewer = document.getElementById('viewer');
var stage = document.getElementById('stage');
var viewName = document.getElementById('viewName');
var viewCount = document.getElementById('viewCount');
var viewOpen = document.getElementById('viewOpen');
var viewSave = document.getElementById('viewSave');

function showInViewer(i) {
  if (i < 0 || i >= view.length) return;
  viewing = i;
  var file = view[i];
  var old = stage.querySelector('video, audio');
  if (old) old.pause();
  stage.textContent = '';
  var url = fileUrl(file);
  if (kShownImage.test(file.name)) {
    var img = document.createElement('img');
    img.alt = '';
    img.src = url;
    stage.appendChild(img);
  } else if (kVideo.test(file.name) || kAudio.test(file.name)) {
    var media = document.createElement(kVideo.test(file.name) ? 'video' : 'audio');
    media.controls = true;
    media.preload = 'metadata';
    media.setAttribute('playsinline', '');
    media.src = url;
    stage.appendChild(media);
  } else {
    var box = document.createElement('div');
    box.className = 'other';
    box.appendChild(makeIcon(file));
    var line = document.createElement('div');
    line.textContent = file.name + '  (' + sizeText(file.size) + ', ' + dateText(file.time) + ')';
    box.appendChild(line);
    stage.appendChild(box);
  }
  viewName.textContent = file.name;
  viewCount.textContent = (i + 1) + ' / ' + view.length;
  viewOpen.href = url;
  viewSave.href = url;
  viewSave.download = file.name;
  // The next picture is fetched ahead, so a swipe shows it at once.
  var after = view[i + 1];
  if (after && kShownImage.test(after.name)) new Image().src = fileUrl(after);
}

function openViewer(i) {
  viewer.hidden = false;
  document.body.style.overflow = 'hidden';
  showInViewer(i);
  // The phone's back button closes the viewer rather than leaving the gallery.
  if (!history.state || !history.state.viewer) history.pushState({ viewer: true }, '');
}

function closeViewer(fromHistory) {
  if (viewer.hidden) return;
  var media = stage.querySelector('video, audio');
  if (media) media.pause();
  stage.textContent = '';
  viewer.hidden = true;
  document.body.style.overflow = '';
  viewing = -1;
  if (!fromHistory && history.state && history.state.viewer) history.back();
}

function step(by) {
  var i = viewing + by;
  if (i >= 0 && i < view.length) showInViewer(i);
}

document.getElementById('viewClose').addEventListener('click', function () { closeViewer(false); });
document.getElementById('viewPrev').addEventListener('click', function () { step(-1); });
document.getElementById('viewNext').addEventListener('click', function () { step(1); });
window.addEventListener('popstate', function () { closeViewer(true); });
document.addEventListener('keydown', function (e) {
  if (viewer.hidden) return;
  if (e.key === 'ArrowRight') step(1);
  else if (e.key === 'ArrowLeft') step(-1);
  else if (e.key === 'Escape') closeViewer(false);
});

// A swipe: mostly sideways and long enough; a press on a video's controls stays a press.
var touchX = 0, touchY = 0, touchAt = 0;
stage.addEventListener('touchstart', function (e) {
  if (e.touches.length !== 1) { touchAt = 0; return; }
  touchX = e.touches[0].clientX;
  touchY = e.touches[0].clientY;
  touchAt = Date.now();
}, { passive: true });
stage.addEventListener('touchend', function (e) {
  if (!touchAt || e.changedTouches.length !== 1) return;
  var dx = e.changedTouches[0].clientX - touchX;
  var dy = e.changedTouches[0].clientY - touchY;
  touchAt = 0;
  if (Math.abs(dx) > 50 && Math.abs(dx) > 1.5 * Math.abs(dy)) step(dx < 0 ? 1 : -1);
});

// ---- start

function load() {
  showStatus(T.loading);
  fetch('/xiangce/liebiao', { cache: 'no-store', credentials: 'same-origin' })
    .then(function (r) { return r.json(); })
    .then(function (list) {
      files = list.files || [];
      var present = new Set(files.map(function (f) { return f.name; }));
      picked.forEach(function (name) { if (!present.has(name)) picked.delete(name); });
      rebuildView();
      showStatus(files.length ? '' : T.empty);
    })
    .catch(function () { showStatus(T.loadFailed, true); });
}

load();
})();
