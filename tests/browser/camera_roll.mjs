// A phone's camera roll through the real page and the real program, three times:
//   1. 24 photos dated 2019 arrive keeping their dates;
//   2. picked again with two new ones, only the two new ones are sent, and the page and the
//      program's batch summary say the 24 were skipped;
//   3. a photo of the same name with other bytes replaces the first, which goes to the trash.
//
//   node camera_roll.mjs --base http://127.0.0.1:PORT --run-dir DIR [--upload-timeout S]
//        [--shot FILE]   (a phone-sized screenshot of the batch list during run 2)
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: {
    base: { type: 'string' },
    'run-dir': { type: 'string' },
    'upload-timeout': { type: 'string', default: '120' },
    password: { type: 'string' },
    shot: { type: 'string' },
  },
});
if (!args.base || !args['run-dir']) {
  console.log('usage: camera_roll.mjs --base URL --run-dir DIR [--upload-timeout S] [--shot FILE]');
  process.exit(2);
}
const downloadDir = path.join(args['run-dir'], 'download');
const trashFiles = path.join(args['run-dir'], 'data', 'Trash', 'files');
const logPath = args['run-dir'] + '.log';
const uploadTimeout = Number(args['upload-timeout']) * 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

let failures = 0;
function check(what, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(actual)}` + (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
  return ok;
}

// The log is written in the terminal's encoding on one build and may hold GBK on another.
function programLog() {
  const bytes = fs.readFileSync(logPath);
  return new TextDecoder('utf-8').decode(bytes) + '\n' + new TextDecoder('gbk').decode(bytes);
}

async function waitFor(what, test, timeoutMs) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; await sleep(200)) {
    const value = await test();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'camera-roll-'));
// A photo: some bytes of its own, dated on a day of 2019 (whole seconds, as cameras write).
function photo(name, size, seconds) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, crypto.randomBytes(size));
  fs.utimesSync(file, seconds, seconds);
  return file;
}
const t2019 = Date.UTC(2019, 4, 1, 9, 30, 0) / 1000;
const roll = [];
for (let i = 1; i <= 24; i++) {
  roll.push(photo(`IMG_2019${String(i).padStart(4, '0')}.JPG`, 200000 + i * 1000, t2019 + i * 3600));
}

let devtools = null;  // the page's DevTools session, which holds the emulated network

// One batch through the page; resolves with the upload requests it made.
async function sendBatch(page, files, during, bytesPerSecond) {
  const uploads = [];
  const questions = [];
  page.on('request', (r) => {
    if (r.url().includes('/upload/?') || r.url().includes('/xuchuan?') && r.method() === 'POST') uploads.push(decodeURIComponent(r.url()));
    if (r.url().endsWith('/yiyou')) questions.push(r.postData());
  });
  await page.goto(args.base + '/');
  // Slowed, so that the page can be looked at while the batch runs.
  devtools ??= await page.context().newCDPSession(page);
  await devtools.send('Network.enable');
  await devtools.send('Network.emulateNetworkConditions',
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond || -1 });
  await page.setInputFiles('#fileInput', files);
  await page.click('#uploadButton');
  if (during) await during();
  await page.waitForURL(args.base + '/yinchang/success', { timeout: uploadTimeout });
  return { uploads, questions };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, uploadTimeout * 3);
try {
  // A phone held upright.
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  if (args.password) {
    await context.addCookies([{ name: 'auth_token', value: args.password, url: args.base }]);
  }
  const page = await context.newPage();
  page.setDefaultTimeout(15000);

  // 1. The roll arrives dated 2019.
  const first = await sendBatch(page, roll);
  check('first batch: every photo sent', first.uploads.length, 24);
  const dates = roll.map((file) => {
    const stored = path.join(downloadDir, path.basename(file));
    return fs.existsSync(stored) && fs.statSync(stored).mtimeMs === fs.statSync(file).mtimeMs &&
      sha(fs.readFileSync(stored)) === sha(fs.readFileSync(file));
  });
  check('the 24 photos are stored whole with their 2019 dates', dates.filter(Boolean).length, 24);
  check('the first batch is summed up', await waitFor('the summary', () =>
    /本批收到24个文件，共[0-9.]+MB，用时[0-9.分]+秒，平均/.test(programLog()), 10000), true);

  // 2. Again, with two new ones: only those go, and the page says the rest were skipped.
  const fresh = [photo('IMG_20190025.JPG', 150000, t2019 + 90000), photo('IMG_20190026.JPG', 160000, t2019 + 93600)];
  let counts = '';
  const second = await sendBatch(page, [...roll, ...fresh], async () => {
    counts = await waitFor('the skip to show', async () => {
      const text = await page.textContent('#batchCounts');
      return /电脑上已有 24 个/.test(text) && text;
    }, 15000);
    const rows = await page.$$eval('#fileRows .row', (els) => els.filter((e) => e.style.display !== 'none').length);
    check('only the rows that fit exist', rows > 5 && rows < 26, true);
    if (args.shot) await page.screenshot({ path: args.shot, fullPage: false });
  }, 100000);
  check('second batch: one question for all 26', second.questions.length === 1 && second.questions[0].split('\n').length - 1, 26);
  check('second batch: only the two new ones are sent', second.uploads.map((u) => /file=([^&]*)/.exec(u)[1]).sort(),
    ['IMG_20190025.JPG', 'IMG_20190026.JPG']);
  check('the page says the others are on the PC', /^共 26 个文件：完成 [0-2]，电脑上已有 24 个（跳过）/.test(counts), true);
  check('the program says so too', await waitFor('the second summary', () =>
    /本批收到2个文件（已有24个，跳过），共/.test(programLog()), 10000), true);

  // 3. Another phone's photo of the same name: it replaces the first, which goes to the trash.
  const oldBytes = fs.readFileSync(path.join(downloadDir, 'IMG_20190001.JPG'));
  const otherDir = fs.mkdtempSync(path.join(dir, 'other-'));
  const other = path.join(otherDir, 'IMG_20190001.JPG');
  fs.writeFileSync(other, crypto.randomBytes(230000));
  fs.utimesSync(other, t2019 + 7 * 86400, t2019 + 7 * 86400);
  const third = await sendBatch(page, [other]);
  check('third batch: the other photo is sent', third.uploads.length, 1);
  check('it takes the name', sha(fs.readFileSync(path.join(downloadDir, 'IMG_20190001.JPG'))), sha(fs.readFileSync(other)));
  const trashed = fs.existsSync(trashFiles) ? fs.readdirSync(trashFiles).map((n) => sha(fs.readFileSync(path.join(trashFiles, n)))) : [];
  check('the old one is in the trash', trashed.includes(sha(oldBytes)), true);
  check('and the log says so', /IMG_20190001\.JPG的旧版本已移到回收站/.test(programLog()), true);
  await context.close();
} catch (e) {
  failures++;
  console.log(`FAIL ${e.message}`);
} finally {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
  clearTimeout(guard);
}
console.log(failures === 0 ? 'camera roll check passed' : `camera roll check: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
