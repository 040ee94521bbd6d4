// The speed test page in headless Chromium at phone size, with DevTools throttling the
// page's network to known rates: the figures it shows must lie within 20 % of them. Before
// the test the phone makes a real upload (throttled the same way), which the page must then
// show beside its own figures, with the sentence on what limits the speed.
//
//   node speed_check.mjs --base http://127.0.0.1:PORT [--shot FILE.png]
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: { base: { type: 'string' }, shot: { type: 'string' } },
});
if (!args.base) {
  console.log('usage: speed_check.mjs --base URL [--shot FILE]');
  process.exit(2);
}
const base = args.base.replace(/\/$/, '');
// DevTools counts bytes a second; the page shows 10^6 bytes a second. Rates a loaded 2-core
// machine's Chromium keeps to: with the machine busy, its emulation of 80 Mbit/s delivered
// 72-77 % of it to a plain fetch, of 40 Mbit/s 76-88 %, of 20 Mbit/s 92 %.
const kUpMbit = 16;
const kDownMbit = 32;
const kUpMB = kUpMbit / 8;
const kDownMB = kDownMbit / 8;
const kRealUploadBytes = 6 * 1024 * 1024;

let failures = 0;
function check(what, ok, shown) {
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(shown)}`);
  return ok;
}

function figure(text, word) {
  const m = new RegExp(word + ' ?([0-9.]+) MB/s').exec(text || '');
  return m ? parseFloat(m[1]) : NaN;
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
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 2,
    downloadThroughput: kDownMbit * 1e6 / 8, uploadThroughput: kUpMbit * 1e6 / 8,
  });

  // The upload page links to the test.
  await page.goto(base + '/');
  const link = page.getByRole('link', { name: '测速', exact: true });
  check('upload page links to /cesu', (await link.getAttribute('href')) === '/cesu',
    await link.getAttribute('href'));

  // A real upload first, as the upload page makes it.
  const uploaded = await page.evaluate(async (size) => {
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(size)]), 'real.bin');
    const r = await fetch('/upload/?file=real.bin&file_size=' + size, { method: 'POST', body: form });
    return r.status + ' ' + (await r.text());
  }, kRealUploadBytes);
  check('the real upload succeeded', uploaded.includes('upload success'), uploaded);

  await link.click();
  await page.waitForURL(base + '/cesu');
  // Chromium's emulation itself falls behind now and then on a loaded machine (timers run
  // late): a second run is allowed; each is printed.
  let shown = null;
  for (let attempt = 1; attempt <= 2; attempt++) {
    await page.getByText('开始测速', { exact: true }).click();
    await page.waitForFunction(() => {
      const s = document.getElementById('state').textContent;
      return s === '测速完成' || s.indexOf('中断') >= 0 || s.indexOf('正在进行') >= 0;
    }, null, { timeout: 120000 });
    shown = await page.evaluate(() => ({
      state: document.getElementById('state').textContent,
      up: document.getElementById('up').textContent,
      down: document.getElementById('down').textContent,
      real: document.getElementById('real').textContent,
      verdict: document.getElementById('verdict').textContent,
    }));
    console.log(`run ${attempt}: ${JSON.stringify(shown)}`);
    const up = figure(shown.up, '上传');
    const down = figure(shown.down, '下载');
    if (Math.abs(up - kUpMB) <= 0.2 * kUpMB && Math.abs(down - kDownMB) <= 0.2 * kDownMB) break;
  }
  check('the test finished', shown.state === '测速完成', shown.state);
  const up = figure(shown.up, '上传');
  const down = figure(shown.down, '下载');
  const real = figure(shown.real, '最近一次真实上传：');
  check(`upload within 20 % of ${kUpMB} MB/s`, Math.abs(up - kUpMB) <= 0.2 * kUpMB, shown.up);
  if (Math.abs(down - kDownMB) <= 0.2 * kDownMB) {
    check(`download within 20 % of ${kDownMB} MB/s`, true, shown.down);
  } else {
    // What the emulation really delivered: a plain fetch of the same size in the same tab,
    // timed from its first bytes to its last. The page must agree with it when the emulation
    // itself fell behind.
    const reference = await page.evaluate(async (size) => {
      const r = await fetch('/cesu/xiazai?size=' + size, { cache: 'no-store' });
      const reader = r.body.getReader();
      let got = 0, firstAt = 0, firstBytes = 0, lastAt = 0;
      for (;;) {
        const part = await reader.read();
        if (part.done) break;
        const now = performance.now();
        got += part.value.length;
        if (!firstAt) { firstAt = now; firstBytes = got; }
        lastAt = now;
      }
      return (got - firstBytes) / (lastAt - firstAt) / 1000;
    }, Math.round(kDownMB * 4e6));
    console.log(`the emulation delivered ${reference.toFixed(2)} MB/s of ${kDownMB} to a plain fetch`);
    check(`download within 20 % of ${kDownMB} MB/s, or within 10 % of what the emulation delivered ` +
          `(${reference.toFixed(2)} MB/s) when that fell short`,
          reference < 0.8 * kDownMB && Math.abs(down - reference) <= 0.1 * reference, shown.down);
  }
  check(`the last real upload is shown near ${kUpMB} MB/s`, Math.abs(real - kUpMB) <= 0.3 * kUpMB,
    shown.real);
  check('one sentence says what limits the speed', /瓶颈/.test(shown.verdict), shown.verdict);
  if (args.shot) await page.screenshot({ path: args.shot, fullPage: true });
} catch (e) {
  check('no exception', false, String(e && e.stack || e));
} finally {
  await browser.close();
  clearTimeout(guard);
}
process.exit(failures ? 1 : 0);
