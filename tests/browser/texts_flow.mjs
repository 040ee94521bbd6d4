// Texts through the real upload page in headless Chromium at a phone's size: Chinese and
// emoji sent to the PC arrive as UTF-8 files with a byte-order mark, the newest texts show at
// the top with copy buttons that put the text on the clipboard (the Clipboard API, and the
// selection fallback of plain HTTP), an empty text and one of 1 MiB + 1 byte are refused with
// the page's own words.
//
//   node texts_flow.mjs --base http://127.0.0.1:PORT --run-dir DIR [--shot FILE.png]
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: {
    base: { type: 'string' },
    'run-dir': { type: 'string' },
    password: { type: 'string' },
    shot: { type: 'string' },
    'upload-timeout': { type: 'string', default: '120' },
  },
});
if (!args.base || !args['run-dir']) {
  console.log('usage: texts_flow.mjs --base URL --run-dir DIR [--shot FILE]');
  process.exit(2);
}
const base = args.base.replace(/\/$/, '');
const downloadDir = path.join(args['run-dir'], 'download');
const kTextName = /^文字-\d{8}-\d{6}( \(\d+\))?\.txt$/;
const kBom = Buffer.from([0xef, 0xbb, 0xbf]);

let failures = 0;
function check(what, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  const shown = JSON.stringify(actual);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${shown.length > 200 ? shown.slice(0, 200) + '...' : shown}` +
    (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
}

function textFiles() {
  if (!fs.existsSync(downloadDir)) return [];
  return fs.readdirSync(downloadDir).filter((n) => kTextName.test(n)).sort();
}

const kFirst = '你好，电脑 🎉\n第二行: https://example.com/a?b=1&c=2 "引号" <tag>';
const kSecond = '验证码 424242 😀';

async function send(page, text) {
  await page.fill('#textInput', text);
  await page.click('#textButton');
  await page.waitForFunction(() => {
    const s = document.getElementById('textStatus').textContent;
    return s && s !== '正在发送...';
  }, null, { timeout: 30000 });
  return page.textContent('#textStatus');
}

async function sendTexts(page) {
  await page.goto(base + '/');
  check('status after a Chinese and emoji text', await send(page, kFirst), '文字已发送');
  check('the box is emptied', await page.inputValue('#textInput'), '');
  let files = textFiles();
  check('one text file', files.length, 1);
  const bytes = fs.readFileSync(path.join(downloadDir, files[0]));
  check('stored as UTF-8 with a byte-order mark', bytes.equals(Buffer.concat([kBom, Buffer.from(kFirst)])), true);
  check('status after a second text', await send(page, kSecond), '文字已发送');
  check('two text files', textFiles().length, 2);
}

async function refusals(page) {
  await page.click('#textButton');  // the box is empty after a send
  check('an empty text is refused', await page.textContent('#textStatus'), '请先输入文字');
  check('a 1 MiB + 1 byte text is refused', await send(page, 'a'.repeat(1048577)),
    '文字超过 1 MiB，没有发送；请分成几段或存成文件上传');
  check('nothing stored for the refused ones', textFiles().length, 2);
}

async function listed(page) {
  await page.goto(base + '/');
  await page.waitForSelector('#texts .text');
  const shown = await page.$$eval('#texts .text pre', (list) => list.map((p) => p.textContent));
  check('the newest texts at the top, newest first', shown, [kSecond, kFirst]);
  check('a copy button each', await page.$$eval('#texts .copy', (l) => l.map((b) => b.textContent)), ['复制', '复制']);
  const top = await page.$eval('#texts', (e) => e.getBoundingClientRect().top);
  const drop = await page.$eval('#dropZone', (e) => e.getBoundingClientRect().top);
  check('texts above the drop zone', top < drop, true);
  if (args.shot) await page.screenshot({ path: args.shot, fullPage: false });
}

async function copies(context, page) {
  const buttons = await page.$$('#texts .copy');
  await buttons[1].click();
  await page.waitForFunction(() => document.querySelectorAll('#texts .copy')[1].textContent !== '复制');
  check('the copy button says so', await buttons[1].textContent(), '已复制');
  check('the Clipboard API put the text on the clipboard', await page.evaluate(() => navigator.clipboard.readText()), kFirst);
  // Plain HTTP from a phone: no Clipboard API; the selection and execCommand take over.
  const plain = await context.newPage();
  await plain.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
  });
  await plain.goto(base + '/');
  await plain.waitForSelector('#texts .copy');
  await plain.click('#texts .copy');
  check('without the API the button still says so', await plain.textContent('#texts .copy'), '已复制');
  check('the fallback put the text on the clipboard', await page.evaluate(() => navigator.clipboard.readText()), kSecond);
  await plain.close();
}

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 240000);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
  if (args.password) await context.addCookies([{ name: 'auth_token', value: args.password, url: base }]);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  for (const [name, step] of [
    ['send', () => sendTexts(page)],
    ['refusals', () => refusals(page)],
    ['listed', () => listed(page)],
    ['copies', () => copies(context, page)],
  ]) {
    try { await step(); } catch (e) { failures++; console.log(`FAIL ${name}: ${e.message}`); break; }
  }
  await context.close();
} finally {
  await browser.close();
  clearTimeout(guard);
}
console.log(failures === 0 ? 'texts flow passed' : `texts flow: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
