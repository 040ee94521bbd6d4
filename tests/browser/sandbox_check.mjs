// Checks through headless Chromium that a web page a visitor uploads, opened from the listing,
// runs in an origin of its own: its script neither runs with the server's cookie nor acts on
// the server, while an uploaded image still shows.
//
//   node sandbox_check.mjs --base http://127.0.0.1:PORT --run-dir DIR [--password PW]
//                          [--upload-timeout SECONDS]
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
  console.log('usage: sandbox_check.mjs --base URL --run-dir DIR [--password PW] [--upload-timeout S]');
  process.exit(2);
}
const base = args.base.replace(/\/$/, '');
const downloadDir = path.join(args['run-dir'], 'download');
const uploadTimeout = Number(args['upload-timeout']) * 1000;

let failures = 0;
function check(what, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(actual)}` +
    (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
}

// A page that, run as the server's own, would show the cookie in its title and delete every
// file; and a 1x1 GIF.
const kHostile = '<!DOCTYPE html><html><head><title>as uploaded</title></head><body>' +
  '<p id="shown">uploaded page</p>' +
  '<script>document.title = "ran:" + document.cookie; fetch("/shanchusuoyou");</script>' +
  '</body></html>';
const kGif = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

function makeSources(dir) {
  const files = [{ name: 'x.html', bytes: Buffer.from(kHostile) }, { name: 'dot.gif', bytes: kGif }];
  for (const f of files) {
    f.path = path.join(dir, f.name);
    fs.writeFileSync(f.path, f.bytes);
  }
  return files;
}

async function upload(page, files) {
  await page.goto(base + '/');
  await page.setInputFiles('#fileInput', files.map((f) => f.path));
  await Promise.all([
    page.waitForURL(base + '/yinchang/success', { timeout: uploadTimeout }),
    page.click('#uploadButton'),
  ]);
  check('uploaded files on disk', fs.readdirSync(downloadDir, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name).sort(), ['dot.gif', 'x.html']);
}

async function openFromListing(page, name) {
  await page.goto(base + '/download');
  await Promise.all([page.waitForURL(/\/download\/./), page.getByRole('link', { name, exact: true }).click()]);
  await page.waitForLoadState('load');
}

async function checkUploadedPage(page) {
  await openFromListing(page, 'x.html');
  check('the uploaded page shows', await page.textContent('#shown'), 'uploaded page');
  check('its script did not run', await page.title(), 'as uploaded');
  check('it runs in an opaque origin', await page.evaluate(() => window.origin), 'null');
  check('it cannot read the cookie', await page.evaluate(() => {
    try { return `read: ${document.cookie}`; } catch (e) { return e.name; }
  }), 'SecurityError');
  check('files still on disk', fs.readdirSync(downloadDir, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name).sort(), ['dot.gif', 'x.html']);
}

async function checkImage(page) {
  await openFromListing(page, 'dot.gif');
  check('the image shows', await page.evaluate(() => document.images.length === 1 &&
    document.images[0].complete && document.images[0].naturalWidth), 1);
}

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, uploadTimeout + 120000);
const sourceDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-check-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  const context = await browser.newContext();
  // The cookie the page would steal: the access password when one is set.
  await context.addCookies([{ name: 'auth_token', value: args.password ?? 'none', url: base }]);
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  for (const [name, step] of [
    ['upload', () => upload(page, makeSources(sourceDir))],
    ['page', () => checkUploadedPage(page)],
    ['image', () => checkImage(page)],
  ]) {
    try { await step(); } catch (e) { failures++; console.log(`FAIL ${name}: ${e.message}`); break; }
  }
  await context.close();
} finally {
  await browser.close();
  fs.rmSync(sourceDir, { recursive: true, force: true });
  clearTimeout(guard);
}
console.log(failures === 0 ? 'sandbox check passed' : `sandbox check: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
