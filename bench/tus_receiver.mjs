// The standard resumable-upload stack's server side for the page benchmark: @tus/server with
// its file store, under /files/ (POST creates an upload, PATCH sends its bytes).
// Usage: node tus_receiver.mjs PORT DIR
import http from 'node:http';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';

const port = Number(process.argv[2]);
const dir = process.argv[3];
const tus = new Server({ path: '/files', datastore: new FileStore({ directory: dir }) });
http.createServer((req, res) => tus.handle(req, res)).listen(port, '127.0.0.1', () => {
  console.log(`tus receiver on ${port}`);
});
