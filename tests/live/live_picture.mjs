// The README's picture of the live page: example 02 at frame 7 in headless Chromium.
//
//   node tests/live/live_picture.mjs --run PATH/tenvik-run [--out examples/pictures/live-panel.png]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { api, fail, here, launchBrowser, openPage, sourceRoot, startLive, stopLive, killLeftSessions } from './live_session.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.run) fail('usage: --run TENVIK_RUN [--out FILE.png]');
const picture = path.resolve(args.out || path.join(sourceRoot, 'examples', 'pictures', 'live-panel.png'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tenvik-live-picture-'));
const session = await startLive(args.run, path.join(sourceRoot, 'examples', '02-sphere-through-cloth.json'),
  ['--out', work, '--quiet']);
const browser = await launchBrowser(path.join(here, '..', '..', 'viewer'));
try {
  await api(session, '/api/frame', { frame: 7 });
  const problems = [];
  const tab = await openPage(browser, session, problems, { width: 1200, height: 640 });
  await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await tab.screenshot({ path: picture });
  if (problems.length) throw new Error(problems.join('; '));
  console.log('live picture: ' + picture);
} finally {
  await browser.close();
  killLeftSessions();
  await stopLive(session);
  fs.rmSync(work, { recursive: true, force: true });
}
