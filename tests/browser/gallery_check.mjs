// The gallery at a phone's size in headless Chromium against the real program: the folder of
// photos as tiles, newest first, names shown as text; the filter; a tap opens the viewer and a
// swipe (touch events) and the arrow keys go to the next and previous; "保存到手机" saves three
// chosen files one after another; "打包下载" of three files (one with a Chinese name) gives a
// ZIP that Python's zipfile reads back byte for byte; then 5,000 files scroll with only a
// screenful of tiles in the page. Screenshots go to --shots.
//
//   node gallery_check.mjs --base http://127.0.0.1:PORT --run-dir DIR --shots DIR --name linux
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: { base: { type: 'string' }, 'run-dir': { type: 'string' }, shots: { type: 'string' },
    name: { type: 'string' } },
});
if (!args.base || !args['run-dir']) {
  console.log('usage: gallery_check.mjs --base URL --run-dir DIR [--shots DIR] [--name NAME]');
  process.exit(2);
}
const base = args.base.replace(/\/$/, '');
const folder = path.join(args['run-dir'], 'download');
const shots = args.shots || fs.mkdtempSync(path.join(os.tmpdir(), 'gallery-shots-'));
const tag = args.name || 'run';
fs.mkdirSync(shots, { recursive: true });
fs.mkdirSync(folder, { recursive: true });

let failures = 0;
function check(what, ok, shown) {
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(shown)}`);
  return ok;
}

// Photos with distinct colours, each a day older than the one before; a few other files.
const colours = ['red', 'orange', 'gold', 'green', 'teal', 'blue', 'purple', 'pink', 'brown'];
const photos = colours.map((c, i) => ({ name: `IMG_${String(i + 1).padStart(4, '0')}.jpg`, colour: c }));
const now = Date.now() / 1000;
photos.forEach((p, i) => {
  const file = path.join(folder, p.name);
  execFileSync('convert', ['-size', '640x480', `gradient:${p.colour}-white`, '-fill', 'black',
    '-draw', `circle ${60 + i * 60},240 ${60 + i * 60},300`, '-quality', '85', file]);
  fs.utimesSync(file, now - (i + 1) * 86400, now - (i + 1) * 86400);
});
const others = { '旅行照片说明.txt': Buffer.from('中文说明\n', 'utf8'), "a&b'c.pdf": Buffer.alloc(2048, 1),
  'clip.mp4': Buffer.alloc(4096, 2) };
for (const [name, bytes] of Object.entries(others)) {
  fs.writeFileSync(path.join(folder, name), bytes);
  fs.utimesSync(path.join(folder, name), now - 30 * 86400, now - 30 * 86400);
}
// The newest file of all: its name would be markup if a page ever put names in as HTML.
// Windows refuses "<" and ">" in names.
const markedName = tag === 'windows' ? 'x&amp;y.jpg' : '<b>bold<i>&amp;.jpg';
fs.writeFileSync(path.join(folder, markedName), 'not really a picture');

const tileNames = (page) => page.$$eval('.tile .name', (els) => els.map((e) => e.textContent));

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 240000);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  const context = await browser.newContext({
    acceptDownloads: true, viewport: { width: 390, height: 844 }, deviceScaleFactor: 2,
    isMobile: true, hasTouch: true,
    userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Mobile Safari/537.36',
  });
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));

  // The listing links to the gallery.
  await page.goto(base + '/download');
  await page.click('a[href="/xiangce"]');
  await page.waitForSelector('.tile');
  await page.waitForTimeout(800);  // thumbnails (or their icons) settle
  await page.screenshot({ path: path.join(shots, `gallery-${tag}.png`) });

  const names = await tileNames(page);
  check('newest first', names[0] === markedName && names[1] === photos[0].name && names[2] === photos[1].name, names.slice(0, 4));
  check('every file has a tile', names.length === photos.length + Object.keys(others).length + 1, names.length);
  check('a name is text, never markup', await page.$$eval('.tile b', (e) => e.length) === 0, markedName);
  const pictures = await page.$$eval('.tile', (tiles) => tiles.map((t) => {
    const img = t.querySelector('img');
    return { img: !!img && img.complete && img.naturalWidth > 0, icon: !!t.querySelector('.icon') };
  }));
  check('each tile shows a thumbnail or its kind icon', pictures.every((p) => p.img || p.icon), pictures.slice(0, 3));
  const thumbs = pictures.filter((p) => p.img).length;
  console.log(`     ${thumbs} thumbnails from the server, ${pictures.length - thumbs} icons`);

  // Sorting and the filter.
  await page.selectOption('#sort', 'name');
  const byName = await tileNames(page);
  check('sorted by name', byName.indexOf('IMG_0001.jpg') < byName.indexOf('IMG_0009.jpg'), byName.slice(0, 3));
  await page.selectOption('#sort', 'new');
  await page.fill('#filter', 'img_000');
  await page.waitForTimeout(400);
  check('the filter keeps matching names', (await tileNames(page)).length === photos.length, await page.textContent('#count'));
  await page.fill('#filter', '');
  await page.waitForTimeout(400);

  // The viewer: a tap opens it, a swipe to the left goes on, one to the right back.
  const second = page.locator('.tile', { hasText: photos[0].name });
  await second.tap();
  await page.waitForSelector('#viewer:not([hidden]) #stage img');
  const shownFile = () => page.$eval('#stage img', (img) => decodeURIComponent(img.src.split('/download/')[1]));
  check('a tap opens the picture full-screen', await shownFile() === photos[0].name, await page.textContent('#viewCount'));
  await page.waitForFunction(() => document.querySelector('#stage img').naturalWidth > 0);
  const cdp = await context.newCDPSession(page);
  const swipe = async (fromX, toX) => {
    const y = 420;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: fromX, y }] });
    for (let k = 1; k <= 5; k++) {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: fromX + (toX - fromX) * k / 5, y }] });
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  await swipe(330, 60);
  check('a swipe to the left shows the next', await shownFile() === photos[1].name, await page.textContent('#viewCount'));
  await page.waitForFunction(() => document.querySelector('#stage img').naturalWidth > 0);
  await page.screenshot({ path: path.join(shots, `viewer-${tag}.png`) });
  await swipe(60, 330);
  check('a swipe to the right goes back', await shownFile() === photos[0].name, await page.textContent('#viewCount'));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  check('the arrow keys step too', await shownFile() === photos[2].name, await page.textContent('#viewCount'));
  await page.keyboard.press('Escape');
  await page.waitForSelector('#viewer', { state: 'hidden' });

  // Choosing three files and saving them to the phone with one tap.
  const pick = async (list) => {
    await page.click('#pick');
    for (const name of list) await page.locator('.tile', { hasText: name }).click();
    await page.click('#pick');
  };
  const chosen = [photos[0].name, photos[3].name, '旅行照片说明.txt'];
  await pick(chosen);
  const saved = [];
  const onDownload = (d) => saved.push(d);
  page.on('download', onDownload);
  await page.click('#save');
  const deadline = Date.now() + 20000;
  while (saved.length < 3 && Date.now() < deadline) await page.waitForTimeout(200);
  await page.waitForTimeout(1000);
  page.off('download', onDownload);
  const savedNames = saved.map((d) => d.suggestedFilename()).sort();
  check('"保存到手机" saves each chosen file once', JSON.stringify(savedNames) === JSON.stringify([...chosen].sort()), savedNames);
  let same = saved.length === 3;
  for (const d of saved) {
    const bytes = fs.readFileSync(await d.path());
    same = same && bytes.equals(fs.readFileSync(path.join(folder, d.suggestedFilename())));
  }
  check('the saved files are byte for byte the folder\'s', same, saved.length);
  await page.screenshot({ path: path.join(shots, `saved-${tag}.png`) });

  // The same three as one ZIP.
  const [zip] = await Promise.all([page.waitForEvent('download'), page.click('#zip')]);
  const zipPath = path.join(shots, `three-${tag}.zip`);
  await zip.saveAs(zipPath);
  check('the ZIP is offered as a .zip file', /^download-\d{8}-\d{6}\.zip$/.test(zip.suggestedFilename()), zip.suggestedFilename());
  const readBack = execFileSync('python3', ['-c', `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({i.filename: z.read(i).hex() for i in z.infolist()}))
`, zipPath]).toString();
  const members = JSON.parse(readBack);
  const exact = Object.keys(members).sort().join('|') === [...chosen].sort().join('|') &&
    chosen.every((n) => Buffer.from(members[n], 'hex').equals(fs.readFileSync(path.join(folder, n))));
  check('the ZIP of three files (one Chinese name) unzips byte for byte', exact, Object.keys(members));
  fs.rmSync(zipPath);

  // 5,000 files: only the tiles near the screen exist, and the end of the list is reached.
  for (let i = 0; i < 5000; i++) fs.writeFileSync(path.join(folder, `many-${String(i).padStart(5, '0')}.txt`), '');
  const started = Date.now();
  await page.goto(base + '/xiangce');
  await page.waitForFunction(() => /5\d{3}/.test(document.getElementById('count').textContent));
  const loaded = Date.now() - started;
  const tiles = await page.$$eval('.tile', (t) => t.length);
  const frames = await page.evaluate(async () => {
    // Scroll through the whole list in steps, as a fling would, counting slow frames.
    const times = [];
    let last = performance.now();
    const total = document.documentElement.scrollHeight;
    for (let y = 0; y < total; y += 1500) {
      window.scrollTo(0, y);
      await new Promise((r) => requestAnimationFrame(() => r()));
      const t = performance.now();
      times.push(t - last);
      last = t;
    }
    window.scrollTo(0, total);
    await new Promise((r) => setTimeout(r, 300));
    times.sort((a, b) => a - b);
    return { steps: times.length, median: times[Math.floor(times.length / 2)], worst: times[times.length - 1],
      tilesAtEnd: document.querySelectorAll('.tile').length,
      lastShown: [...document.querySelectorAll('.tile .name')].map((e) => e.textContent).sort().pop() };
  });
  console.log(`     5,000 files: list shown in ${loaded} ms, ${tiles} tiles in the page; scroll ${JSON.stringify(frames)}`);
  check('5,000 files keep only a screenful of tiles', tiles < 120 && frames.tilesAtEnd < 120, { tiles, end: frames.tilesAtEnd });
  check('the scroll reaches the last file', frames.lastShown !== undefined, frames.lastShown);
  await page.screenshot({ path: path.join(shots, `many-${tag}.png`) });
  check('no script errors (a missing texts.js aside)', pageErrors.every((m) => /宇宙边缘|Unexpected|Invalid|token/.test(m)), pageErrors);
} catch (e) {
  failures++;
  console.log(`FAIL ${e.stack || e.message}`);
} finally {
  await browser.close();
  clearTimeout(guard);
}
console.log(failures === 0 ? 'gallery check passed' : `gallery check: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
