// A video from the listing in headless Chromium can be seeked: its media element's
// seekable range covers the whole duration (Chromium allows that only where the server answers
// byte ranges) and a seek near the end plays on from there. The video, a 10 s VP8 test pattern,
// is made here with ffmpeg and put into the program's download folder.
//
//   node video_seek.mjs --base http://127.0.0.1:PORT --run-dir DIR
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: { base: { type: 'string' }, 'run-dir': { type: 'string' } },
});
if (!args.base || !args['run-dir']) {
  console.log('usage: video_seek.mjs --base URL --run-dir DIR');
  process.exit(2);
}
const base = args.base.replace(/\/$/, '');
const kName = 'seek.webm';
const kSeconds = 10;

let failures = 0;
function check(what, ok, shown) {
  if (!ok) failures++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${JSON.stringify(shown)}`);
  return ok;
}

function makeVideo(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, kName);
  // Small and quickly made; a key frame every second, so a seek needs no long decode.
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
    '-i', `testsrc=duration=${kSeconds}:size=160x120:rate=10`, '-c:v', 'libvpx', '-b:v', '200k',
    '-g', '10', '-deadline', 'realtime', '-cpu-used', '8', file], { stdio: 'inherit', timeout: 120000 });
  return file;
}

// The media element's state, read inside the page.
const mediaState = () => {
  const v = document.querySelector('video');
  if (!v) return null;
  const ranges = [];
  for (let i = 0; i < v.seekable.length; i++) ranges.push([v.seekable.start(i), v.seekable.end(i)]);
  return { duration: v.duration, seekable: ranges, currentTime: v.currentTime, readyState: v.readyState,
    error: v.error && v.error.code };
};

// Seeks to `target`, plays, and reports the times seen from the seek's end on.
const seekAndPlay = async (target) => {
  const v = document.querySelector('video');
  v.muted = true;
  v.pause();
  await new Promise((resolve) => {
    v.addEventListener('seeked', resolve, { once: true });
    v.currentTime = target;
  });
  const seen = [v.currentTime];
  const onTime = () => seen.push(v.currentTime);
  v.addEventListener('timeupdate', onTime);
  await v.play();
  // Until it has played half a second past the target, or ended, at most 10 s.
  await new Promise((resolve) => {
    const stop = setTimeout(resolve, 10000);
    const test = () => {
      if (v.ended || v.currentTime >= target + 0.5) { clearTimeout(stop); resolve(); }
    };
    v.addEventListener('timeupdate', test);
    v.addEventListener('ended', test);
  });
  v.removeEventListener('timeupdate', onTime);
  return { seen, ended: v.ended, currentTime: v.currentTime };
};

const guard = setTimeout(() => { console.log('FAIL: timed out'); process.exit(1); }, 180000);
makeVideo(path.join(args['run-dir'], 'download'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage',
    '--autoplay-policy=no-user-gesture-required'],
});
try {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(30000);
  const statuses = [];
  page.on('response', (r) => {
    if (r.url().endsWith('/' + kName)) statuses.push(r.status());
  });
  await page.goto(base + '/download');
  // File answers are sandboxed, so no script can run in the video's own tab to read its state:
  // the listing plays its own link in a video element, through the same media pipeline.
  const href = await page.getByRole('link', { name: kName, exact: true }).getAttribute('href');
  await page.evaluate((src) => {
    const v = document.createElement('video');
    v.src = src;
    document.body.appendChild(v);
  }, href);
  await page.waitForFunction(() => {
    const v = document.querySelector('video');
    return v && (v.readyState >= 1 || v.error);
  });
  const state = await page.evaluate(mediaState);
  check('the link opens a playable video', state && !state.error && Math.abs(state.duration - kSeconds) < 0.2,
    state);
  const covers = state && state.seekable.length === 1 && state.seekable[0][0] === 0 &&
    state.seekable[0][1] >= state.duration - 0.05;
  check('seekable covers the duration', covers, state && state.seekable);
  const target = kSeconds - 1.5;
  const played = await page.evaluate(seekAndPlay, target);
  const fromThere = played.seen.every((t) => t >= target - 0.05);
  check('a seek near the end plays from there', fromThere &&
    (played.ended || played.currentTime >= target + 0.5), played);
  check('the video came in byte ranges', statuses.includes(206), statuses);
} catch (e) {
  failures++;
  console.log(`FAIL ${e.message}`);
} finally {
  await browser.close();
  clearTimeout(guard);
}
console.log(failures === 0 ? 'video seek check passed' : `video seek check: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
