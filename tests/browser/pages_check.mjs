// Serves the stored GBK pages with the server's own header block (no Content-Type) from a
// small loopback server and checks through headless Chromium that they render, and that the
// upload and password scripts send what the server expects.
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const pagesDir = path.join(here, '..', '..', 'http', 'pages');
const page = (name) => fs.readFileSync(path.join(pagesDir, name));

// GBK bytes of "文件上传" and of the wording that replaces it while no upload runs.
const kMarker = Buffer.from('cec4bcfec9cfb4ab', 'hex');
const kIdleWordingGbk = Buffer.from('c3bbd3d0d3c3bba7d4dac9cfb4abbfc9d2d4c9cfb4abcec4bcfe', 'hex');
const kIdleWording = '没有用户在上传可以上传文件';

function replaceAll(bytes, from, to) {
  const parts = [];
  let start = 0;
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, start)) {
    parts.push(bytes.subarray(start, at), to);
    start = at + from.length;
  }
  parts.push(bytes.subarray(start));
  return Buffer.concat(parts);
}

function response(body) {
  const head = 'HTTP/1.1 200 OK\r\nTime:Mon, 1-Jan-2024 10:07:34 GMT\r\n' +
    `Content-Length:${body.length}\r\nAllowMethods:GET,POST\r\nDevelopers:Zephyl Ankor\r\n\r\n`;
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

const routes = {
  '/': replaceAll(page('upload.html'), kMarker, kIdleWordingGbk),
  '/password': page('password.html'),
  '/yinchang/success': page('success.html'),
  '/download': Buffer.concat([page('listing_head.html'), page('listing_foot.html')]),
  '/banyunwenjian': page('waiting.html'),
  '/jiaoben/upload.js': page('upload.js'),
};
const seen = [];  // { target, head, body } of every request, in arrival order

function answer(socket, target, head, body) {
  seen.push({ target, head, body });
  // The page asks once which files the server holds: none here, and nothing for a resume.
  if (target === '/yiyou') {
    const count = body.toString('utf8').split('\n').length - 1;
    socket.end(response(Buffer.from(JSON.stringify({ files: new Array(count).fill(0) }))));
    return;
  }
  if (target.startsWith('/xuchuan?')) { socket.end(response(Buffer.from('0'))); return; }
  if (target.startsWith('/upload/')) {
    if (target.includes('file=fail.txt')) { socket.destroy(); return; }
    socket.end(response(Buffer.from('upload success')));
    return;
  }
  // A gated file asks for the password from below /download/, as the real server does.
  if (target.startsWith('/download/')) { socket.end(response(page('password.html'))); return; }
  const route = target.startsWith('/?password=') ? '/' : target;
  socket.end(response(routes[route] ?? page('not_found.txt')));
}

// One request per connection, like the real server; a request is bounded in size and time.
const server = net.createServer((socket) => {
  let data = Buffer.alloc(0);
  socket.setTimeout(5000, () => socket.destroy());
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    data = Buffer.concat([data, chunk]);
    if (data.length > 8 << 20) { socket.destroy(); return; }
    const end = data.indexOf('\r\n\r\n');
    if (end < 0) return;
    const head = data.subarray(0, end).toString('latin1');
    const length = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 0);
    if (data.length < end + 4 + length) return;
    socket.removeAllListeners('data');
    answer(socket, head.split(' ')[1], head, data.subarray(end + 4, end + 4 + length));
  });
});

let failures = 0;
function check(what, actual, expected) {
  const ok = actual === expected;
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(actual)}` + (ok ? '' : ` (expected ${JSON.stringify(expected)})`));
}

async function checkRendering(browserPage, base) {
  const table = [
    ['/', kIdleWording, '#header', kIdleWording],
    ['/password', 'Password Input', 'h2', '请输入访问密码'],
    ['/yinchang/success', '文件上传成功', 'h1', '文件上传成功！'],
    ['/download', '文件下载', 'h1', '文件下载页面把文件放在本软件下的download目录'],
    ['/banyunwenjian', '请耐心等待', 'h1', '请客官耐心等待，正在搬运......'],
  ];
  for (const [route, title, selector, heading] of table) {
    await browserPage.goto(base + route);
    check(`${route} title`, await browserPage.title(), title);
    check(`${route} heading`, await browserPage.textContent(selector), heading);
  }
  await browserPage.goto(base + '/');
  check('drop zone', await browserPage.textContent('#dropZone'), '将文件拖到此处进行上传');
  check('upload button', await browserPage.textContent('#uploadButton'), '点击上传文件');
}

async function checkUpload(browserPage, base, dir) {
  const odd = path.join(dir, 'a&b#c+d%e?f 中.txt');
  const plain = path.join(dir, 'plain.txt');
  fs.writeFileSync(odd, 'hello');
  fs.writeFileSync(plain, 'x'.repeat(3000));
  fs.utimesSync(odd, 1700000000, 1700000000);
  fs.utimesSync(plain, 1600000000, 1600000000);
  const messages = [];
  browserPage.on('console', (m) => messages.push(m.text()));
  await browserPage.goto(base + '/');
  await browserPage.setInputFiles('#fileInput', [odd, plain]);
  check('drop zone lists the files', await browserPage.textContent('#dropZone'), 'a&b#c+d%e?f 中.txt, plain.txt');
  const from = seen.length;
  await Promise.all([browserPage.waitForURL(base + '/yinchang/success'), browserPage.click('#uploadButton')]);
  // Several files go at once: their order of arrival is the network's.
  const uploads = seen.slice(from).filter((r) => r.target.startsWith('/upload/'))
    .sort((a, b) => (a.target.includes('plain') ? 1 : 0) - (b.target.includes('plain') ? 1 : 0));
  check('upload targets', uploads.map((r) => r.target).join(' | '),
    '/upload/?file=a%26b%23c%2Bd%25e%3Ff%20%D6%D0.txt&file_size=5 | /upload/?file=plain.txt&file_size=3000');
  check('one question for the batch, the uploads, then the end', seen.slice(from).map((r) => r.target)
    .filter((t) => t !== '/favicon.ico' && t !== '/jiaoben/upload.js').map((t) => t.split('?')[0]).join(' | '),
    '/yiyou | /upload/ | /upload/ | /yinchang/success');
  const question = seen.slice(from).find((r) => r.target === '/yiyou');
  const lines = question.body.toString('utf8').split('\n');
  check('question lines: size, time, token, name', lines.map((l) => l.replace(/\t[0-9a-f]{32}\t/, '\tTOKEN\t')).join('|'),
    '5\t1700000000000\tTOKEN\ta&b#c+d%e?f 中.txt|3000\t1600000000000\tTOKEN\tplain.txt|');
  const tokens = lines.slice(0, 2).map((l) => l.split('\t')[2]);
  check('uploads carry the file time', uploads.map((r) => /\r\nX-File-Modified: ([^\r]*)/i.exec(r.head)?.[1]).join(),
    '1700000000000,1600000000000');
  check('and the token of the question', uploads.map((r) => /\r\nX-Upload-Token: ([^\r]*)/i.exec(r.head)?.[1]).join(),
    tokens.join());
  check('tokens are 128 random bits, one per file', tokens[0] !== tokens[1] && /^[0-9a-f]{32}$/.test(tokens[0]), true);
  check('multipart field and data', /name="file"; filename="[^"]*"\r\n[^\r]*\r\n\r\nhello\r\n/.test(uploads[0]?.body.toString('latin1')), true);
  check('console messages', messages.join(' | '), `${kIdleWording}成功 | ${kIdleWording}成功`);
}

async function checkFailedUpload(browserPage, base, dir) {
  const failing = path.join(dir, 'fail.txt');
  fs.writeFileSync(failing, 'no');
  await browserPage.goto(base + '/');
  const message = browserPage.waitForEvent('console');
  await browserPage.setInputFiles('#fileInput', failing);
  await browserPage.click('#uploadButton');
  check('failure message', (await message).text(), `${kIdleWording}失败`);
  check('stays on the page', browserPage.url(), base + '/');
  check('button shows the run', await browserPage.textContent('#uploadButton'), '正在上传，请耐心等待');
}

// Asked for on a file's address, the cookie must still reach every page afterwards.
async function checkPassword(browserPage, base) {
  await browserPage.goto(base + '/download/gated.txt');
  check('password page on a file address', await browserPage.title(), 'Password Input');
  await browserPage.fill('#passwordInput', 'abc123');
  await Promise.all([browserPage.waitForURL(base + '/?password=abc123'), browserPage.click('#submitButton')]);
  const submission = seen.findLast((r) => r.target.startsWith('/?password='));
  check('submission target', submission?.target, '/?password=abc123');
  await browserPage.goto(base + '/yinchang/success');
  const later = seen.findLast((r) => r.target === '/yinchang/success');
  check('cookie sent to other pages', /\r\nCookie: auth_token=abc123(\r\n|$)/.test(later?.head), true);
}

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 90000);
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pages-check-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
});
try {
  const run = async (step) => {
    const context = await browser.newContext();
    const browserPage = await context.newPage();
    browserPage.setDefaultTimeout(10000);
    try { await step(browserPage); } catch (e) { failures++; console.log(`FAIL ${e.message}`); }
    await context.close();
  };
  await run((p) => checkRendering(p, base));
  await run((p) => checkUpload(p, base, dir));
  await run((p) => checkFailedUpload(p, base, dir));
  await run((p) => checkPassword(p, base));
} finally {
  await browser.close();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
  clearTimeout(guard);
}
console.log(failures === 0 ? 'pages check passed' : `pages check: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
