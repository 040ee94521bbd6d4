// The upload page's own recovery, against a scripted stand-in server on loopback: a
// connection that stops moving is dropped after about 20 seconds and the file continues from
// the offset the server reports, failed attempts are spaced by growing pauses, and a break
// that never ends is retried for more than 10 minutes (on the page's fake clock) before the
// page gives up and lets the visitor start again.
import crypto from 'node:crypto';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const kBreakWords = '网络中断';
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function response(body) {
  const head = 'HTTP/1.1 200 OK\r\nTime:Mon, 1-Jan-2024 10:07:34 GMT\r\n' +
    `Content-Length:${body.length}\r\nAllowMethods:GET,POST\r\nDevelopers:Zephyl Ankor\r\nConnection: close\r\n\r\n`;
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

let failures = 0;
function check(what, actual, expected) {
  const ok = actual === expected;
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(actual)}` + (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
  return ok;
}

// Each request is { at, method, target, name, head, socket, length }; the current script
// decides what happens to it. `onHead` sees every request once its head is in; it returns
// 'buffer' to have the body collected (then `onBody` gets it) or takes the socket itself.
let script = null;
const requests = [];

const server = net.createServer((socket) => {
  let data = Buffer.alloc(0);
  socket.on('error', () => {});
  socket.setTimeout(60000, () => socket.destroy());
  const onData = (chunk) => {
    data = Buffer.concat([data, chunk]);
    const end = data.indexOf('\r\n\r\n');
    if (end < 0) { if (data.length > 65536) socket.destroy(); return; }
    socket.removeListener('data', onData);
    const head = data.subarray(0, end).toString('latin1');
    const [method, target] = head.split(' ');
    const request = {
      at: Date.now(), method, target, head, socket,
      name: /[?&]file=([^&]*)/.exec(target)?.[1] ?? '',
      length: Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 0),
    };
    const rest = data.subarray(end + 4);
    // The batch question: the stand-in holds none of the files and nothing for a resume.
    if (target === '/yiyou') {
      let body = rest;
      const collect = (more) => {
        if (more) body = Buffer.concat([body, more]);
        if (body.length < request.length) return;
        const count = body.toString('utf8').split('\n').length - 1;
        socket.end(response(Buffer.from(JSON.stringify({ files: new Array(count).fill(0) }))));
      };
      socket.on('data', collect);
      collect();
      return;
    }
    requests.push(request);
    if (script.onHead(request, rest) !== 'buffer') return;
    let body = rest;
    const collect = (more) => {
      if (more) body = Buffer.concat([body, more]);
      if (body.length > 1 << 20) { socket.destroy(); return; }
      if (body.length < request.length) return;
      socket.removeListener('data', collect);
      script.onBody(request, body);
    };
    socket.on('data', collect);
    collect();
  };
  socket.on('data', onData);
});

// What the server "holds" is up to the script; the stand-in answers it like the real one.
const answerOffset = (request, offset) => request.socket.end(response(Buffer.from(String(offset))));
const answerSuccess = (request) => request.socket.end(response(Buffer.from('upload success')));

async function waitFor(what, test, timeoutMs) {
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; await sleep(100)) {
    const value = await test();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The stand-in takes half of a 32 MiB file and then stops reading: the page must notice the
// stall, drop the request, ask the offset and send the rest, with the bar showing the whole
// file's progress and the visitor told what is going on.
async function checkStall(page, base, dir) {
  const size = 32 << 20;
  const bytes = crypto.randomBytes(size);
  const file = path.join(dir, 'stall.bin');
  fs.writeFileSync(file, bytes);
  fs.utimesSync(file, 1650000000, 1650000000);
  const held = (16 << 20) - 12345;
  let stalledAt = 0;
  let stalled = null;
  let append = null;
  const appendArrived = new Promise((resolve) => {
    script = {
      onHead(request, rest) {
        if (request.target.startsWith('/xuchuan?') && request.method === 'GET') {
          if (stalled) stalled.destroy();
          answerOffset(request, held);
        } else if (request.target.startsWith('/upload/')) {
          let got = rest.length;
          request.socket.setTimeout(0);
          request.socket.on('data', (chunk) => {
            got += chunk.length;
            if (got < 16 << 20 || stalled) return;
            stalled = request.socket;
            stalled.pause();
            stalledAt = Date.now();
          });
        } else if (request.target.startsWith('/xuchuan?')) {
          // Held until the test has looked at the page, so the bar cannot have moved on far.
          append = { request, hash: crypto.createHash('sha256').update(rest), got: rest.length };
          request.socket.pause();
          request.socket.on('data', (chunk) => { append.hash.update(chunk); append.got += chunk.length; });
          request.socket.on('end', () => {});
          const finish = setInterval(() => {
            if (append.got < request.length) return;
            clearInterval(finish);
            append.digest = append.hash.digest('hex');
            answerSuccess(request);
          }, 50);
          resolve();
        } else {
          request.socket.end(response(Buffer.from('')));
        }
      },
    };
  });
  // About 8 MB/s, so the half goes in a couple of seconds of steady progress.
  const devtools = await page.context().newCDPSession(page);
  await devtools.send('Network.enable');
  await devtools.send('Network.emulateNetworkConditions',
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 8 << 20 });
  await page.goto(base + '/');
  await page.setInputFiles('#fileInput', file);
  await page.click('#uploadButton');
  const during = await waitFor('a speed on the page', async () => {
    const text = await page.textContent('#uploadStatus');
    return /B\/s，还剩约 /.test(text) && text;
  }, 20000);
  check('status tells the bytes, the speed and the time left',
    /^已发送 [0-9.]+ [KMG]?B \/ 32\.0 MB，[0-9.]+ [MK]B\/s，还剩约 [0-9]+ (秒|分 [0-9]+ 秒)$/.test(during), true);
  await waitFor('the page to tell of the break', async () =>
    (await page.textContent('#uploadStatus')).startsWith(kBreakWords), 40000);
  const brokenAt = Date.now();
  await Promise.race([appendArrived, sleep(15000)]);
  if (!check('the rest is sent', Boolean(append), true)) return;
  const waited = (brokenAt - stalledAt) / 1000;
  check(`stalled request dropped after about 20 s (${waited.toFixed(1)} s)`, waited >= 18 && waited <= 30, true);
  const [offsetQuery] = requests.filter((r) => r.method === 'GET' && r.at >= stalledAt);
  check('then the offset is asked', offsetQuery?.target, '/xuchuan?file=stall.bin&size=33554432&modified=1650000000000');
  check('and the rest sent from it', append.request.target,
    `/xuchuan?file=stall.bin&size=33554432&modified=1650000000000&offset=${held}`);
  check('rest length', append.request.length, size - held);
  check('rest type', /\r\nContent-Type: application\/octet-stream(\r\n|$)/i.test(append.request.head), true);
  const width = parseFloat(await page.$eval('#progressComplete', (e) => e.style.width));
  check(`bar counts the held part (${width}%)`, width >= Math.floor(held / size * 100), true);
  append.request.socket.resume();
  await page.waitForURL(base + '/yinchang/success', { timeout: 30000 });
  check('rest bytes are the file from the offset', append.digest, sha256(bytes.subarray(held)));
}

// The first try and two offset queries fail outright: the pauses between the attempts grow
// (1 s, 2 s, 4 s), the page says it is reconnecting, and the file completes from the offset.
async function checkBackoff(page, base, dir) {
  const file = path.join(dir, 'flaky.txt');
  fs.writeFileSync(file, 'flaky file\n');
  const seen = [];
  script = {
    onHead(request) {
      seen.push(request);
      const n = seen.length;
      if (n <= 3) request.socket.destroy();
      else if (n === 4) answerOffset(request, 3);
      else return 'buffer';
    },
    onBody(request, body) {
      request.body = body;
      if (request.target.startsWith('/xuchuan?')) answerSuccess(request);
      else request.socket.end(response(Buffer.from('')));
    },
  };
  const messages = [];
  page.on('console', (m) => { if (m.type() === 'log') messages.push(m.text()); });
  await page.goto(base + '/');
  await page.setInputFiles('#fileInput', file);
  await page.click('#uploadButton');
  const countdown = await waitFor('a countdown', async () => {
    const text = await page.textContent('#uploadStatus');
    return /秒后/.test(text) && text;
  }, 5000);
  check('countdown words', /^网络中断，[0-9]+ 秒后重新连接…$/.test(countdown), true);
  await page.waitForURL(base + '/yinchang/success', { timeout: 20000 });
  check('requests', seen.map((r) => `${r.method} ${r.target.split('?')[0]}${/&offset=\d+/.exec(r.target)?.[0] ?? ''}`).join(' | '),
    'POST /upload/ | GET /xuchuan | GET /xuchuan | GET /xuchuan | POST /xuchuan&offset=3 | GET /yinchang/success');
  const gaps = [1, 2, 3].map((i) => (seen[i].at - seen[i - 1].at) / 1000);
  check(`pauses grow (${gaps.map((g) => g.toFixed(1)).join(', ')} s)`,
    gaps[0] >= 0.9 && gaps[0] < 2.5 && gaps[1] >= 1.9 && gaps[1] < 3.5 && gaps[2] >= 3.9 && gaps[2] < 5.5, true);
  check('rest sent', seen[4]?.body?.toString('latin1'), 'ky file\n');
  check('one failure and one success told', messages.map((m) => m.slice(-2)).join(), '失败,成功');
}

// A break that never ends: every request for the second of two files is refused. On the
// page's fake clock the attempts go on past 10 minutes, spaced by at most 30 s; then the page
// stops, and the next click continues with that file instead of sending the first again.
async function checkGivingUp(page, base, dir) {
  const names = ['first.txt', 'never.txt'];
  for (const name of names) fs.writeFileSync(path.join(dir, name), name);
  let refusing = true;
  let count = 0;
  const sent = [];
  script = {
    onHead(request) {
      if (request.name === 'never.txt' && refusing) { count++; request.socket.destroy(); return; }
      if (request.method === 'GET') { request.socket.end(response(Buffer.from(request.target.startsWith('/xuchuan?') ? '0' : ''))); return; }
      return 'buffer';
    },
    onBody(request) { sent.push(request.name); answerSuccess(request); },
  };
  await page.clock.install();
  await page.goto(base + '/');
  await page.setInputFiles('#fileInput', names.map((name) => path.join(dir, name)));
  await page.click('#uploadButton');
  const countdown = async () => {
    const text = await page.textContent('#uploadStatus');
    return (text.includes('秒后') || /^网络长时间/.test(text)) && text;
  };
  let status = await waitFor('the break', countdown, 10000);
  const started = await page.evaluate(() => Date.now());
  let now = started;
  let attemptsAfterTenMinutes = 0;
  const pauses = [];
  for (let round = 0; round < 100 && status.startsWith(kBreakWords); round++) {
    const left = Number(/([0-9]+) 秒后/.exec(status)[1]);
    pauses.push(left);
    const before = count;
    await page.clock.fastForward(left * 1000);
    await waitFor('the next attempt', async () => count > before, 10000);
    now = await page.evaluate(() => Date.now());
    if (now - started > 10 * 60000) attemptsAfterTenMinutes++;
    status = await waitFor('the attempt to fail', countdown, 10000);
  }
  check('pauses', pauses.slice(0, 7).join() + ' … longest ' + Math.max(...pauses), '1,2,4,8,16,30,30 … longest 30');
  const minutes = (now - started) / 60000;
  check(`retried beyond 10 minutes (gave up after ${minutes.toFixed(1)} min, ${count} requests)`,
    minutes > 10 && attemptsAfterTenMinutes > 0, true);
  check('then tells the visitor', /^网络长时间没有恢复/.test(status), true);
  check('and lets the button start again', await page.textContent('#uploadButton'), '点击上传文件');
  check('no prompt on leaving once stopped', await page.evaluate(() => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  }), false);
  refusing = false;
  await Promise.all([page.waitForURL(base + '/yinchang/success'), page.click('#uploadButton')]);
  check('files sent, the second after the click', sent.join(), 'first.txt,never.txt');
}

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 150000);
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;
const pagesDir = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'http', 'pages');
const pageBytes = fs.readFileSync(path.join(pagesDir, 'upload.html'));
const scriptBytes = fs.readFileSync(path.join(pagesDir, 'upload.js'));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'retry-check-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  for (const step of [checkStall, checkBackoff, checkGivingUp]) {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    // The page itself comes from a route, so scripts above only see the page's own requests.
    await page.route(base + '/', (route) => route.fulfill({ body: pageBytes, contentType: 'text/html' }));
    // The texts strip plays no part in these breaks: its script is left out.
    await page.route(base + '/jiaoben/texts.js',
      (route) => route.fulfill({ body: '', contentType: 'text/javascript; charset=GBK' }));
    await page.route(base + '/jiaoben/upload.js',
      (route) => route.fulfill({ body: scriptBytes, contentType: 'text/javascript; charset=GBK' }));
    try { await step(page, base, dir); } catch (e) { failures++; console.log(`FAIL ${step.name}: ${e.message}`); }
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
  clearTimeout(guard);
}
console.log(failures === 0 ? 'retry check passed' : `retry check: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
