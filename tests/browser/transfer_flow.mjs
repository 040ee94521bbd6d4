// Drives headless Chromium through a whole exchange with the real program: upload three files
// with the page's own input and button, check them on disk, fetch each through the listing's
// links, delete one, then all. With a password the first visit must pass the password page.
//
//   node transfer_flow.mjs --base http://127.0.0.1:PORT --run-dir DIR [--password PW]
//                          [--upload-timeout SECONDS]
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
    password: { type: 'string' },
    'upload-timeout': { type: 'string', default: '120' },
  },
});
if (!args.base || !args['run-dir']) {
  console.log('usage: transfer_flow.mjs --base URL --run-dir DIR [--password PW] [--upload-timeout S]');
  process.exit(2);
}
const base = args.base.replace(/\/$/, '');
const downloadDir = path.join(args['run-dir'], 'download');
const password = args.password ?? '';
const uploadTimeout = Number(args['upload-timeout']) * 1000;
const kIdleWording = '没有用户在上传可以上传文件';
const kBigSize = 50 << 20;

let failures = 0;
function check(what, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  const shown = JSON.stringify(actual);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${shown.length > 300 ? shown.slice(0, 300) + '…' : shown}` +
    (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
  return ok;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const sha256File = (file) => sha256(fs.readFileSync(file));

// Sources: a Chinese name whose bytes look like multipart framing, an empty file, 50 MiB of
// random data and a name full of URL syntax, so framing, the zero-size case, many packets and
// name escaping are all crossed.
function makeSources(dir) {
  const chinese = Buffer.concat([
    Buffer.from('第一行\r\n------WebKitFormBoundaryAAAAAAAAAAAAAAAA\r\n', 'utf8'),
    Buffer.from([0, 1, 2, 0xd6, 0xd0, 0xff, 0x0d, 0x0a, 0x2d, 0x2d]),
    Buffer.from('\r\n--\r\nend', 'latin1'),
  ]);
  const files = [
    { name: '中文名字.txt', bytes: chinese },
    { name: 'empty.bin', bytes: Buffer.alloc(0) },
    { name: 'big.bin', bytes: null },
    // Characters that split, cut or change a query or a path on the way (no '?': Windows refuses it).
    { name: 'a&b#c+d%41 e.txt', bytes: Buffer.from('odd name\r\n') },
  ];
  for (const f of files) {
    f.path = path.join(dir, f.name);
    if (f.bytes) {
      fs.writeFileSync(f.path, f.bytes);
    } else {
      const fd = fs.openSync(f.path, 'w');
      for (let done = 0; done < kBigSize; done += 1 << 20) fs.writeSync(fd, crypto.randomBytes(1 << 20));
      fs.closeSync(fd);
    }
    f.sha = sha256File(f.path);
  }
  return files;
}

// The listing's rows as the page holds them: each file link's text, its resolved href and the
// delete link of the same row.
async function listingRows(page) {
  return page.$$eval('p', (paragraphs) => paragraphs
    .map((p) => [...p.querySelectorAll('a')])
    .filter((links) => links.length === 2 && links[1].textContent === '删除此文件')
    .map(([file, del]) => ({ name: file.textContent, href: file.href, deleteHref: del.href })));
}

// Files only: unfinished uploads are kept in a folder of their own, which is never listed.
function diskNames() {
  if (!fs.existsSync(downloadDir)) return [];
  return fs.readdirSync(downloadDir, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name).sort();
}

async function passGate(page) {
  await page.goto(base + '/');
  if (!password) {
    check('upload page on first visit', await page.title(), kIdleWording);
    return;
  }
  check('password page on first visit', await page.title(), 'Password Input');
  await page.goto(base + '/download');
  check('listing gated too', await page.title(), 'Password Input');
  await page.fill('#passwordInput', password);
  await Promise.all([page.waitForURL(base + '/?password=' + password), page.click('#submitButton')]);
  check('upload page after the password', await page.title(), kIdleWording);
}

async function upload(page, files) {
  await page.setInputFiles('#fileInput', files.map((f) => f.path));
  check('drop zone lists the picked files', await page.textContent('#dropZone'),
    files.map((f) => f.name).join(', '));
  const started = Date.now();
  await Promise.all([
    page.waitForURL(base + '/yinchang/success', { timeout: uploadTimeout }),
    page.click('#uploadButton'),
  ]);
  console.log(`     upload of ${files.length} files took ${((Date.now() - started) / 1000).toFixed(1)} s`);
  check('success page', await page.title(), '文件上传成功');
  check('files on disk', diskNames(), files.map((f) => f.name).sort());
  for (const f of files) {
    const onDisk = path.join(downloadDir, f.name);
    check(`${f.name} on disk is the source`, fs.existsSync(onDisk) ? sha256File(onDisk) : 'missing', f.sha);
  }
}

// Follows a file's link from the listing. The response arrives either way; Chromium then shows
// the body as a page, or (binary data) turns it into a download named after the address.
async function followLink(page, row) {
  const settle = { timeout: uploadTimeout };
  const download = page.waitForEvent('download', settle).then((d) => ({ download: d }));
  const shown = page.waitForEvent('framenavigated', {
    ...settle, predicate: (f) => f === page.mainFrame() && f.url() === row.href }).then(() => ({}));
  const response = page.waitForResponse((r) => r.url() === row.href, settle);
  download.catch(() => {});
  shown.catch(() => {});
  await page.getByRole('link', { name: row.name, exact: true }).click({ noWaitAfter: true });
  const outcome = await Promise.race([download, shown]);
  if (outcome.download) {
    check(`${row.name} download takes its name from the address`, outcome.download.suggestedFilename(), row.name);
    return { how: 'download', bytes: fs.readFileSync(await outcome.download.path()) };
  }
  return { how: 'page', bytes: await (await response).body() };
}

async function fetchThroughLinks(page, files) {
  await page.goto(base + '/download');
  check('listing title', await page.title(), '文件下载');
  const rows = await listingRows(page);
  // Byte order of the GBK names: ASCII names come before the Chinese one.
  check('listing rows in order', rows.map((r) => r.name), ['a&b#c+d%41 e.txt', 'big.bin', 'empty.bin', '中文名字.txt']);
  for (const f of files) {
    const row = rows.find((r) => r.name === f.name);
    if (!check(`${f.name} has a row`, Boolean(row), true)) continue;
    const got = await followLink(page, row);
    check(`${f.name} through its link (${got.how}) matches`, sha256(got.bytes), f.sha);
    // The same href fetched by the listing itself: the browser's own request, cookie included.
    // (A file shown as a page runs in an origin of its own, so the listing makes the request.)
    await page.goto(base + '/download');
    const inPage = await page.evaluate(async (href) => {
      const r = await fetch(href);
      const digest = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());
      return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    }, row.href);
    check(`${f.name} fetched by the page matches`, inPage, f.sha);
  }
  if (password) {
    // Without the cookie the same address gives the password page, not the file.
    const bare = await page.context().browser().newContext();
    const other = await bare.newPage();
    const response = await other.goto(rows[0].href);
    check('a file address without the cookie', await other.title(), 'Password Input');
    check('a file address without the cookie sends no file', (await response.body()).includes(Buffer.from('Password Input')), true);
    await bare.close();
  }
}

async function deleteFiles(page, files) {
  await page.goto(base + '/download');
  const victim = files[0].name;
  const row = page.locator('p', { has: page.getByRole('link', { name: victim, exact: true }) });
  await Promise.all([page.waitForURL(/\/shanchu\//), row.getByRole('link', { name: '删除此文件' }).click()]);
  const left = files.map((f) => f.name).filter((n) => n !== victim).sort();
  check(`page after deleting ${victim}`, (await listingRows(page)).map((r) => r.name), left);
  check(`disk after deleting ${victim}`, diskNames(), left);

  await Promise.all([page.waitForURL(base + '/shanchusuoyou'),
    page.getByRole('link', { name: '删除全部文件', exact: true }).click()]);
  check('page after deleting all', (await listingRows(page)).map((r) => r.name), []);
  check('disk after deleting all', diskNames(), []);
  await page.goto(base + '/download');
  check('listing after deleting all', (await listingRows(page)).map((r) => r.name), []);
}

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 4 * uploadTimeout + 120000);
const sourceDir = fs.mkdtempSync(path.join(os.tmpdir(), 'transfer-flow-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  const files = makeSources(sourceDir);
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  for (const [name, step] of [
    ['gate', () => passGate(page)],
    ['upload', () => upload(page, files)],
    ['download', () => fetchThroughLinks(page, files)],
    ['delete', () => deleteFiles(page, files)],
  ]) {
    try { await step(); } catch (e) { failures++; console.log(`FAIL ${name}: ${e.message}`); break; }
  }
  await context.close();
} finally {
  await browser.close();
  fs.rmSync(sourceDir, { recursive: true, force: true });
  clearTimeout(guard);
}
console.log(failures === 0 ? 'transfer flow passed' : `transfer flow: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
