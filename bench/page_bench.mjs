// The upload page as a user meets it: headless Chromium with DevTools network emulation
// (20 ms latency, 300 Mbit/s each way) sends three batches through the program's real page,
// and the same batches through tus-js-client against @tus/server and through a plain page
// that posts each file as FormData to a busboy receiver, alternating, in one run. Prints one
// Markdown table; exits 0 whatever the figures are. Loopback only.
//
//   node bench/page_bench.mjs --program build/release/lanxfer [--runs 1] [--sets big,photos,small]
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: args } = parseArgs({
  options: {
    program: { type: 'string', default: path.join(here, '..', 'build', 'release', 'lanxfer') },
    runs: { type: 'string', default: '1' },
    sets: { type: 'string', default: 'big,photos,small' },
  },
});
const kLatencyMs = 20;
const kBytesPerSecond = 300e6 / 8;
const kSets = {
  big: { label: '1 × 256 MiB', count: 1, size: 256 << 20 },
  photos: { label: '200 × 3 MiB', count: 200, size: 3 << 20 },
  small: { label: '1,000 × 64 KiB', count: 1000, size: 64 << 10 },
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'page-bench-'));
const children = [];

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function listening(port, timeoutMs = 20000) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; await sleep(100)) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
  }
  throw new Error(`nothing listens on ${port}`);
}

function start(command, argv, options) {
  const child = spawn(command, argv, { stdio: ['ignore', 'ignore', 'inherit'], ...options });
  children.push(child);
  return child;
}

function emptyFolder(dir) {
  for (const name of fs.readdirSync(dir)) {
    if (name === '.uploading') continue;
    fs.rmSync(path.join(dir, name), { recursive: true, force: true });
  }
}

// The batches' files, made once: random bytes, so nothing on the way can shrink them.
function makeSet(name, { count, size }) {
  const dir = path.join(work, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < count; i++) {
    const file = path.join(dir, `${name}_${String(i).padStart(4, '0')}.bin`);
    fs.writeFileSync(file, crypto.randomBytes(size));
    files.push(file);
  }
  return files;
}

// The peers' pages: one file after another, as their stacks are normally used.
const plainPage = `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<input type="file" id="files" multiple><button id="go">go</button><script>
function one(f) { return new Promise(function (ok, fail) {
  var x = new XMLHttpRequest();
  x.open('POST', '/upload/?file=' + encodeURIComponent(f.name) + '&file_size=' + f.size);
  x.onload = function () { x.status === 200 ? ok() : fail(new Error('status ' + x.status)); };
  x.onerror = function () { fail(new Error('network')); };
  var form = new FormData(); form.append('file', f); x.send(form); }); }
document.getElementById('go').onclick = async function () {
  var list = document.getElementById('files').files;
  for (var i = 0; i < list.length; i++) await one(list[i]);
  document.title = 'done'; };
</script></body></html>`;
const tusPage = `<!DOCTYPE html><html><head><meta charset="utf-8"><script src="/tus.min.js"></script></head><body>
<input type="file" id="files" multiple><button id="go">go</button><script>
function one(f) { return new Promise(function (ok, fail) {
  new tus.Upload(f, { endpoint: '/files/', retryDelays: [0, 1000, 3000], removeFingerprintOnSuccess: true,
    metadata: { filename: f.name }, onSuccess: ok, onError: fail }).start(); }); }
document.getElementById('go').onclick = async function () {
  var list = document.getElementById('files').files;
  for (var i = 0; i < list.length; i++) await one(list[i]);
  document.title = 'done'; };
</script></body></html>`;
const tusScript = fs.readFileSync(path.join(here, 'node_modules', 'tus-js-client', 'dist', 'tus.min.js'));

async function emulatedPage(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(600000);
  const devtools = await context.newCDPSession(page);
  // Request bodies stay out of the DevTools events: a 256 MiB one would not fit a message.
  await devtools.send('Network.enable', { maxPostDataSize: 0 });
  await devtools.send('Network.emulateNetworkConditions', {
    offline: false, latency: kLatencyMs, downloadThroughput: kBytesPerSecond, uploadThroughput: kBytesPerSecond,
  });
  return { context, page };
}

// Seconds from the click to the batch's end, as the page shows it.
async function timeProgram(browser, base, files, downloadDir) {
  const { context, page } = await emulatedPage(browser);
  await page.goto(base + '/');
  await page.setInputFiles('#fileInput', files);
  const started = Date.now();
  await Promise.all([page.waitForURL(base + '/yinchang/success'), page.click('#uploadButton')]);
  const seconds = (Date.now() - started) / 1000;
  await context.close();
  const stored = fs.readdirSync(downloadDir).filter((n) => n !== '.uploading').length;
  emptyFolder(downloadDir);
  return stored === files.length ? seconds : NaN;
}

async function timePeer(browser, base, html, files, receivedDir) {
  const { context, page } = await emulatedPage(browser);
  await page.route(base + '/bench.html', (route) => route.fulfill({ body: html, contentType: 'text/html' }));
  await page.route(base + '/tus.min.js', (route) => route.fulfill({ body: tusScript, contentType: 'text/javascript' }));
  await page.goto(base + '/bench.html');
  // Routed requests pass through this process whole: only the page and its script are.
  await page.unrouteAll();
  await page.setInputFiles('#files', files);
  const started = Date.now();
  await page.click('#go');
  await page.waitForFunction(() => document.title === 'done', null, { timeout: 900000, polling: 50 });
  const seconds = (Date.now() - started) / 1000;
  await context.close();
  emptyFolder(receivedDir);
  return seconds;
}

const median = (xs) => { const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const fmt = (x) => Number.isNaN(x) ? '–' : x.toFixed(1);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  // The program in a folder of its own, as a user runs it.
  const runDir = path.join(work, 'program');
  fs.mkdirSync(path.join(runDir, 'download'), { recursive: true });
  const exe = path.join(runDir, path.basename(args.program));
  fs.copyFileSync(args.program, exe);
  fs.chmodSync(exe, 0o755);
  const programPort = await freePort();
  fs.writeFileSync(path.join(runDir, '配置.ini'), Buffer.concat([
    Buffer.from('5bc5e4d6c35d0d0ab6cbbfda3d', 'hex'), Buffer.from(`${programPort}\r\n`)]));  // [配置] 端口= in GBK
  start(exe, [], { cwd: '/', env: { ...process.env, XDG_DATA_HOME: path.join(runDir, 'data'), HOME: runDir } });
  const tusPort = await freePort();
  const tusDir = path.join(work, 'tus');
  fs.mkdirSync(tusDir);
  start(process.execPath, [path.join(here, 'tus_receiver.mjs'), String(tusPort), tusDir]);
  const busboyPort = await freePort();
  const busboyDir = path.join(work, 'busboy');
  fs.mkdirSync(busboyDir);
  start(process.execPath, [path.join(here, 'busboy_receiver.mjs'), String(busboyPort), busboyDir]);
  await Promise.all([listening(programPort), listening(tusPort), listening(busboyPort)]);

  const rows = [];
  for (const name of args.sets.split(',')) {
    const set = kSets[name];
    const files = makeSet(name, set);
    const times = { program: [], tus: [], plain: [] };
    for (let run = 0; run < Number(args.runs); run++) {
      times.program.push(await timeProgram(browser, `http://127.0.0.1:${programPort}`, files, path.join(runDir, 'download')));
      times.tus.push(await timePeer(browser, `http://127.0.0.1:${tusPort}`, tusPage, files, tusDir));
      times.plain.push(await timePeer(browser, `http://127.0.0.1:${busboyPort}`, plainPage, files, busboyDir));
    }
    fs.rmSync(path.join(work, 'files', name), { recursive: true, force: true });
    const link = set.count * set.size / kBytesPerSecond;
    rows.push({ set, link, program: median(times.program), tus: median(times.tus), plain: median(times.plain), times });
  }
  console.log(`| batch | link's own time, s | program, s | tus-js-client + @tus/server, s | FormData + busboy, s | program / link | tus / program | plain / program |`);
  console.log('|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${r.set.label} | ${fmt(r.link)} | ${fmt(r.program)} | ${fmt(r.tus)} | ${fmt(r.plain)} | ` +
      `${(r.program / r.link).toFixed(2)} | ${(r.tus / r.program).toFixed(2)} | ${(r.plain / r.program).toFixed(2)} |`);
  }
  if (Number(args.runs) > 1) console.log('\nall runs (s):', JSON.stringify(rows.map((r) => [r.set.label, r.times])));
} finally {
  await browser.close();
  for (const child of children) child.kill('SIGINT');
  await sleep(500);
  fs.rmSync(work, { recursive: true, force: true });
}
