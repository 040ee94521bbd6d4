// A 64 MiB upload through the real page and the real program, slowed down through DevTools,
// broken once midway; the page must finish it by itself, byte for byte, continuing from what
// the program holds (its log names the resume offset). One break per run:
//   cut      the network goes away for 10 s: a loopback relay between browser and program drops
//            every connection and refuses new ones, and the browser is set offline
//   restart  the program is killed (SIGKILL) and started again on the same port
//   reload   the visitor reloads the page (after confirming the leave) and picks the file again
//
//   node resume_flow.mjs --break cut|restart|reload --base http://127.0.0.1:PORT --run-dir DIR
//        --log FILE --pid PID --start-script FILE --pid-file FILE [--start-timeout S]
// The program the run ends with is left running; its PID is written to --pid-file.
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: {
    break: { type: 'string' },
    base: { type: 'string' },
    'run-dir': { type: 'string' },
    log: { type: 'string' },
    pid: { type: 'string' },
    'start-script': { type: 'string' },
    'pid-file': { type: 'string' },
    'start-timeout': { type: 'string', default: '15' },
  },
});
const kBreaks = ['cut', 'restart', 'reload'];
if (!kBreaks.includes(args.break) || !args.base || !args['run-dir'] || !args.log || !args.pid ||
    !args['start-script'] || !args['pid-file']) {
  console.log('usage: resume_flow.mjs --break cut|restart|reload --base URL --run-dir DIR --log FILE ' +
    '--pid PID --start-script FILE --pid-file FILE [--start-timeout S]');
  process.exit(2);
}
const programUrl = new URL(args.base);
const programPort = Number(programUrl.port);
const downloadDir = path.join(args['run-dir'], 'download');
const kSize = 64 << 20;
const kThroughput = 2.5 * (1 << 20);  // bytes per second: the whole file in about 26 s
const kBreakAt = 30;                   // percent of the bar
const kFinishMs = 90000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let programPid = Number(args.pid);
fs.writeFileSync(args['pid-file'], String(programPid));

let failures = 0;
function check(what, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(actual)}` + (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
  return ok;
}

async function waitFor(what, test, timeoutMs) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; await sleep(200)) {
    const value = await test();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The log is written in the terminal's encoding on one build and may hold GBK on another.
function programLog() {
  const bytes = fs.readFileSync(args.log);
  return new TextDecoder('utf-8').decode(bytes) + '\n' + new TextDecoder('gbk').decode(bytes);
}

function resumeOffsets(name) {
  const pattern = new RegExp(name.replace(/\./g, '\\.') + '从第(\\d+)字节继续上传', 'g');
  return [...new Set([...programLog().matchAll(pattern)].map((m) => Number(m[1])))];
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// A relay between the browser and the program; `cut` drops its connections and refuses new
// ones until `restore`.
class Relay {
  constructor() {
    this.pairs = new Set();
    this.server = net.createServer((client) => {
      const upstream = net.connect(programPort, '127.0.0.1');
      const pair = [client, upstream];
      this.pairs.add(pair);
      const drop = () => { client.destroy(); upstream.destroy(); this.pairs.delete(pair); };
      client.on('error', drop).on('close', drop);
      upstream.on('error', drop).on('close', drop);
      client.pipe(upstream);
      upstream.pipe(client);
    });
  }
  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => { this.port = this.server.address().port; resolve(); });
    });
  }
  cut() {
    this.server.close();
    for (const [client, upstream] of this.pairs) { client.resetAndDestroy(); upstream.destroy(); }
    this.pairs.clear();
  }
  restore() { return this.listen(this.port); }
}

async function restartProgram() {
  process.kill(programPid, 'SIGKILL');
  await waitFor('the killed program to go', async () => {
    try { process.kill(programPid, 0); return false; } catch { return true; }
  }, 10000);
  const started = Date.now();
  const timeout = Number(args['start-timeout']) * 1000;
  // A port still held by the dying process's connections may refuse the first start.
  for (let attempt = 1; attempt <= 5 && Date.now() - started < timeout; attempt++) {
    const log = fs.openSync(args.log, 'a');
    const child = spawn('bash', [args['start-script']], { stdio: ['ignore', log, log] });
    fs.closeSync(log);
    let exited = false;
    child.on('exit', () => { exited = true; });
    programPid = child.pid;
    fs.writeFileSync(args['pid-file'], String(programPid));
    while (!exited && Date.now() - started < timeout) {
      if (await listening(programPort)) return;
      await sleep(200);
    }
    if (!exited) break;
    await sleep(1000);
  }
  throw new Error('the program did not start again');
}

async function pickAndSend(page, base, file) {
  await page.goto(base + '/');
  await page.setInputFiles('#fileInput', file);
  await page.click('#uploadButton');
}

async function run(browser, file, sha) {
  let relay = null;
  let base = args.base.replace(/\/$/, '');
  if (args.break === 'cut') {
    relay = new Relay();
    await relay.listen();
    base = `http://127.0.0.1:${relay.port}`;
  }
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const devtools = await context.newCDPSession(page);
  await devtools.send('Network.enable');
  const conditions = (offline) => devtools.send('Network.emulateNetworkConditions',
    { offline, latency: 0, downloadThroughput: -1, uploadThroughput: kThroughput });
  await conditions(false);
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.accept(); });
  const started = Date.now();
  await pickAndSend(page, base, file);
  const width = async () => parseFloat(await page.$eval('#progressComplete', (e) => e.style.width)) || 0;
  await waitFor(`the bar at ${kBreakAt}%`, async () => (await width()) >= kBreakAt, 60000);
  console.log(`     ${args.break} at ${await width()}% after ${((Date.now() - started) / 1000).toFixed(1)} s`);

  if (args.break === 'cut') {
    relay.cut();
    await conditions(true);
    const told = await waitFor('the page to tell of the break', async () => {
      const text = await page.textContent('#uploadStatus');
      return text.startsWith('网络中断') && text;
    }, 5000);
    console.log(`     page says: ${told}`);
    await sleep(10000);
    await conditions(false);
    await relay.restore();
  } else if (args.break === 'restart') {
    await restartProgram();
  } else {
    await page.reload();
    check('leaving mid-upload asks first', dialogs, ['beforeunload']);
    await page.setInputFiles('#fileInput', file);
    await page.click('#uploadButton');
    // The file's row in the batch list says where it continues.
    const resumed = await waitFor('the resumed status', async () => {
      const text = await page.textContent('#fileRows');
      return /处继续/.test(text) && text;
    }, 15000);
    check(`its row tells where the file continues (${resumed})`,
      /^big\.bin64\.0 MB · 续传中 [0-9]+%（从 [1-9][0-9]% 处继续）$/.test(resumed), true);
  }
  await page.waitForURL(base + '/yinchang/success', { timeout: kFinishMs });
  console.log(`     finished ${((Date.now() - started) / 1000).toFixed(1)} s after the click`);
  await context.close();
  if (relay) relay.server.close();

  const files = fs.readdirSync(downloadDir, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name);
  check('files listed in download/', files, ['big.bin']);
  const onDisk = path.join(downloadDir, 'big.bin');
  check('big.bin on disk is the source', fs.existsSync(onDisk) ?
    crypto.createHash('sha256').update(fs.readFileSync(onDisk)).digest('hex') : 'missing', sha);
  const offsets = resumeOffsets('big.bin');
  check(`the program resumed inside the file (log: ${offsets.join(', ') || 'none'})`,
    offsets.length > 0 && offsets.every((k) => k > 0 && k < kSize), true);
}

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 240000);
const sourceDir = fs.mkdtempSync(path.join(os.tmpdir(), 'resume-flow-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  const file = path.join(sourceDir, 'big.bin');
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'w');
  for (let done = 0; done < kSize; done += 1 << 20) {
    const chunk = crypto.randomBytes(1 << 20);
    hash.update(chunk);
    fs.writeSync(fd, chunk);
  }
  fs.closeSync(fd);
  await run(browser, file, hash.digest('hex'));
} catch (e) {
  failures++;
  console.log(`FAIL ${e.message}`);
} finally {
  await browser.close();
  fs.rmSync(sourceDir, { recursive: true, force: true });
  clearTimeout(guard);
}
console.log(failures === 0 ? `resume flow (${args.break}) passed` : `resume flow (${args.break}): ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
