// A plain Node receiver of multipart uploads on busboy, the peer the upload figure is
// compared with: POST /upload/?file=NAME&file_size=SIZE, the file part streamed to
// <dir>/NAME, "upload success" once it is on disk. Usage: node busboy_receiver.mjs PORT DIR
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import busboy from 'busboy';

const port = Number(process.argv[2]);
const dir = process.argv[3];

function answer(res, status, text) {
  res.writeHead(status, { 'Content-Length': Buffer.byteLength(text), Connection: 'close' });
  res.end(text);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (req.method !== 'POST' || !url.pathname.startsWith('/upload')) return answer(res, 200, 'ok');
  const name = path.basename(url.searchParams.get('file') || 'upload.bin');
  let parser;
  try {
    parser = busboy({ headers: req.headers, highWaterMark: 256 * 1024 });
  } catch (e) {
    return answer(res, 400, 'bad request');
  }
  let written = null;
  parser.on('file', (field, stream) => {
    if (written) return stream.resume();
    const out = fs.createWriteStream(path.join(dir, name), { highWaterMark: 256 * 1024 });
    written = new Promise((resolve, reject) => {
      out.on('close', resolve);
      out.on('error', reject);
    });
    stream.pipe(out);
  });
  parser.on('close', () => {
    if (!written) return answer(res, 400, 'no file');
    written.then(() => answer(res, 200, 'upload success'), () => answer(res, 500, 'write failed'));
  });
  parser.on('error', () => answer(res, 400, 'bad body'));
  req.pipe(parser);
});
server.keepAliveTimeout = 0;
server.listen(port, '127.0.0.1', () => process.stdout.write('listening\n'));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
