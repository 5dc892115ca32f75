// tenvik-run --live in headless Chromium, against the bundled examples: the plug-in's
// fifteen controls where it placed them; a change in one page gives the points of a run
// with that setting, bit for bit, and reaches a second page; a collider deleted and added
// again through "Del", "New" and "Add"; the saved scene runs to the same OBJ bytes; the
// safety rules as a table of requests; SIGTERM while requests are answered leaves no
// temporary file and frees the port. Every request goes to 127.0.0.1 and is bounded in time.
//
//   node live_test.mjs --run PATH/tenvik-run --plugin PATH/libTenvik64.so --out DIR [--viewer-dir SOURCE/viewer]
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
  api, editedScene, fail, firstDifference, here, killLeftSessions, launchBrowser, objPoints, openPage, pointsOf,
  rawRequest, request, runScene, sourceRoot, startLive, stopLive,
} from './live_session.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.run || !args.plugin || !args.out) fail('usage: --run TENVIK_RUN --plugin LIBRARY --out DIR [--viewer-dir SOURCE/viewer]');
const viewerDir = path.resolve(args['viewer-dir'] || path.join(here, '..', '..', 'viewer'));
const examples = path.join(sourceRoot, 'examples');
const out = path.resolve(args.out);
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

let passed = 0, failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`live test: ${name}: ok`);
  } catch (e) {
    failed++;
    console.error(`live test: ${name}: FAILED: ${e.stack || e.message}`);
  }
}
function expect(condition, text) {
  if (!condition) throw new Error(text);
}
function samePoints(live, file, what) {
  const run = objPoints(file);
  const at = firstDifference(live, run);
  expect(at < 0, `${what}: the page's points and ${file} differ at value ${at} of ${run.length}` +
    (at >= 0 && at < run.length ? ` (${live[at]} against ${run[at]})` : ''));
}

// The panel as the plug-in builds it: label, kind and position, in creation order.
const PANEL = [
  ['Tenvik', 'Block', null, null], ['Iterations', 'DragInt', 55, 10], ['Update Objects', 'Button', 120, 10],
  ['Weight', 'WeightCombo', 55, 30], ['Pull', 'ChannelFloat', 55, 60], ['Push', 'ChannelFloat', 55, 80],
  ['Collisions', 'Area', 5, 110], ['New', 'ObjectPopup', 55, 130], ['Add', 'Button', 210, 130],
  ['Current', 'PopupList', 55, 150], ['Del', 'Button', 210, 150],
  ['Create as collision object', 'Area', 5, 180], ['Null', 'Button', 55, 200],
  ['Procedural', 'Button', 135, 200], ['Threads', 'DragInt', 75, 240],
];
const SCALE = 1.25;  // the page's pixels per panel unit (viewer/src/live.js)

async function waitVersion(tab, version) {
  await tab.waitForFunction((v) => window.tenvikLive.version >= v, version, { timeout: 60000 });
}

/// Acts on a control in the page as a user does (label null: on the page itself);
/// resolves once the change is drawn.
async function act(tab, label, how) {
  const before = await tab.evaluate(() => window.tenvikLive.version);
  await how(label === null ? tab : tab.locator(`.effect [data-label="${label}"]`));
  await waitVersion(tab, before + 1);
}

async function panelShown(tab, state) {
  const panel = state.effects[0].panel;
  expect(panel.length === 15, `the state lists ${panel.length} controls, not 15`);
  const shown = await tab.evaluate(() => {
    const area = document.querySelector('.effect .area-of-controls').getBoundingClientRect();
    return [...document.querySelectorAll('.effect [data-id]')].map((e) => {
      const field = e.querySelector('input, select') || e;
      const box = field.getBoundingClientRect();
      return { id: Number(e.dataset.id), kind: e.dataset.kind, text: e.textContent, x: box.left - area.left, y: e.getBoundingClientRect().top - area.top };
    });
  });
  expect(shown.length === 15, `the page shows ${shown.length} controls, not 15`);
  PANEL.forEach(([label, kind, x, y], i) => {
    const given = panel[i], drawn = shown[i];
    expect(given.label === label && given.kind === kind && given.x === x && given.y === y,
      `control ${i + 1} is ${JSON.stringify(given)}, not ${label} (${kind}) at ${x}, ${y}`);
    expect(drawn.id === given.id && drawn.kind === kind && drawn.text.includes(label),
      `the page's control ${i + 1} is ${JSON.stringify(drawn)}, not ${label}`);
    if (x === null) return;
    expect(Math.abs(drawn.x - x * SCALE) <= 1.5 && Math.abs(drawn.y - y * SCALE) <= 1.5,
      `${label} is drawn at ${drawn.x.toFixed(1)}, ${drawn.y.toFixed(1)}, not at ${x * SCALE}, ${y * SCALE}`);
  });
}

// ------------------------------------------------------------------ example 01

async function example01(browser, problems) {
  const scene = path.join(examples, '01-crumpled-cloth.json');
  const saved = path.join(out, 'saved', 'scene.json');
  fs.mkdirSync(path.dirname(saved), { recursive: true });
  const liveOut = path.join(out, 'live01');
  const session = await startLive(args.run, scene, ['--out', liveOut, '--save-scene', saved, '--quiet']);
  const one = editedScene(scene, path.join(out, 'scenes'), 'iterations-1.json', (json) => { json.effects[0].iterations = 1; });
  runScene(args.run, one, path.join(out, 'run-iterations-1'));
  const first = await openPage(browser, session, problems);
  const second = await openPage(browser, session, problems);

  await check('the fifteen controls with their labels where the plug-in placed them', async () => {
    await panelShown(first, await api(session, '/api/state'));
  });
  await check('Iterations 100 -> 1 gives the points of a run with iterations 1, bit for bit', async () => {
    await act(first, 'Iterations', async (e) => { await e.locator('input').fill('1'); await e.locator('input').blur(); });
    samePoints(pointsOf(await api(session, '/api/points?target=Cloth')), path.join(out, 'run-iterations-1', 'Cloth_0001.obj'), 'frame 1');
    const state = await api(session, '/api/state');
    expect(state.effects[0].panel[1].value === 1, `Iterations shows ${state.effects[0].panel[1].value}`);
  });
  await check('a second page sees the first one\'s change', async () => {
    const version = await first.evaluate(() => window.tenvikLive.version);
    await waitVersion(second, version);
    const value = await second.locator('.effect [data-label="Iterations"] input').inputValue();
    expect(value === '1', `the second page's Iterations shows ${value}`);
  });
  await check('Save, then a run of the saved file: the same OBJ bytes as the page\'s frame', async () => {
    await first.click('#save');
    await first.waitForFunction(() => /saved|error|cannot/.test(document.getElementById('files-note').textContent), null, { timeout: 30000 });
    const written = (await api(session, '/api/write', {})).written;
    expect(written.length === 1 && fs.existsSync(written[0]), `/api/write wrote ${written}`);
    runScene(args.run, saved, path.join(out, 'run-saved'));
    for (const frame of ['0001', '0002', '0003']) {
      const a = fs.readFileSync(path.join(out, 'run-saved', `Cloth_${frame}.obj`));
      const b = fs.readFileSync(path.join(out, 'run-iterations-1', `Cloth_${frame}.obj`));
      expect(a.equals(b), `Cloth_${frame}.obj of the saved scene differs from the run with iterations 1`);
    }
    expect(fs.readFileSync(written[0]).equals(fs.readFileSync(path.join(out, 'run-saved', 'Cloth_0001.obj'))),
      'the page\'s written Cloth_0001.obj differs from the saved scene\'s run');
  });
  await first.close();
  await second.close();
  await safetyTable(session);
  await stopMidRequest(session, [liveOut, path.dirname(saved)]);
}

// ------------------------------------------------------------------ example 02

async function example02(browser, problems) {
  const scene = path.join(examples, '02-sphere-through-cloth.json');
  const saved = path.join(out, 'saved02', 'scene.json');
  fs.mkdirSync(path.dirname(saved), { recursive: true });
  const session = await startLive(args.run, scene, ['--out', path.join(out, 'live02'), '--save-scene', saved, '--quiet']);
  runScene(args.run, scene, path.join(out, 'run-02'));
  const none = editedScene(scene, path.join(out, 'scenes'), 'no-collider.json', (json) => { delete json.effects[0].colliders; });
  runScene(args.run, none, path.join(out, 'run-02-none'));
  const tab = await openPage(browser, session, problems);
  const frame7 = (dir) => path.join(out, dir, 'Cloth_0007.obj');
  expect(firstDifference(objPoints(frame7('run-02')), objPoints(frame7('run-02-none'))) >= 0,
    'the ball moves nothing at frame 7: the collider cases would show nothing');

  await check('the frame slider evaluates frame 7', async () => {
    await act(tab, null, async () => {
      await tab.locator('#frame').evaluate((slider) => { slider.value = '7'; slider.dispatchEvent(new Event('change')); });
    });
    samePoints(pointsOf(await api(session, '/api/points?target=Cloth')), frame7('run-02'), 'frame 7');
  });
  await check('Del of the listed collider gives the points of a run without it', async () => {
    await act(tab, 'Del', (e) => e.click());
    samePoints(pointsOf(await api(session, '/api/points?target=Cloth')), frame7('run-02-none'), 'frame 7 without the ball');
    const state = await api(session, '/api/state');
    expect(state.effects[0].colliders.length === 0, `colliders left: ${JSON.stringify(state.effects[0].colliders)}`);
  });
  await check('Add of "Ball" from the "New" list gives the points of the run with it', async () => {
    await act(tab, 'New', (e) => e.locator('select').selectOption('Ball'));
    await act(tab, 'Add', (e) => e.click());
    samePoints(pointsOf(await api(session, '/api/points?target=Cloth')), frame7('run-02'), 'frame 7 with the ball');
  });
  await check('"Null" makes a collider object; the saved scene runs to the page\'s points', async () => {
    await act(tab, 'Null', (e) => e.click());
    const state = await api(session, '/api/state');
    const names = state.effects[0].colliders.map((c) => c.name);
    expect(names.join() === 'Ball,Tenvik_Collision', `the colliders are ${names}`);
    expect((await api(session, '/api/save', {})).saved === saved, 'the save did not name --save-scene');
    runScene(args.run, saved, path.join(out, 'run-saved02'));
    samePoints(pointsOf(await api(session, '/api/points?target=Cloth')), frame7('run-saved02'), 'frame 7 of the saved scene');
  });
  await tab.close();
  expect(await stopLive(session) === 143, 'tenvik-run --live did not end with 143 after SIGTERM');
}

// ------------------------------------------------------------------ example 03

/// The Weight list, Pull, Threads and Update Objects, through the API as the page sends them,
/// on a copy of the plug-in (Threads rewrites the settings file beside it); no --save-scene.
async function example03() {
  const scene = path.join(examples, '03-pinned-border.json');
  const plugin = path.join(out, 'plugin', path.basename(args.plugin));
  fs.mkdirSync(path.dirname(plugin), { recursive: true });
  fs.copyFileSync(args.plugin, plugin);
  const session = await startLive(args.run, scene, ['--out', path.join(out, 'live03'), '--plugin', plugin, '--quiet']);
  const unweighted = editedScene(scene, path.join(out, 'scenes'), 'unweighted.json', (json) => { delete json.effects[0].weight; });
  const pull = editedScene(scene, path.join(out, 'scenes'), 'pull.json', (json) => { json.effects[0].pull = 0.25; });
  runScene(args.run, scene, path.join(out, 'run-03'));
  runScene(args.run, unweighted, path.join(out, 'run-03-unweighted'));
  runScene(args.run, pull, path.join(out, 'run-03-pull'));
  const sheet = async () => pointsOf(await api(session, '/api/points?target=Sheet'));
  const control = (label) => api(session, '/api/state').then((s) => s.effects[0].panel.find((c) => c.label === label));
  const set = async (label, value) => api(session, '/api/control', { effect: 'Relax', id: (await control(label)).id, value });
  const frame1 = (dir) => path.join(out, dir, 'Sheet_0001.obj');

  await check('the Weight list: no map, then "pin" again, as runs without and with it', async () => {
    const weight = await control('Weight');
    expect(weight.items.join() === 'pin' && weight.value.join() === '1,1,0', `Weight is ${JSON.stringify(weight)}`);
    await set('Weight', [0, 0, 0]);
    samePoints(await sheet(), frame1('run-03-unweighted'), 'no weight map');
    await set('Weight', [1, 1, 0]);
    samePoints(await sheet(), frame1('run-03'), 'the map "pin"');
  });
  await check('Pull 0.25 as a number field gives the run with pull 0.25', async () => {
    const state = await api(session, '/api/channel', { effect: 'Relax', channel: 'Pull', value: 0.25 });
    expect(state.effects[0].channels.Pull === 0.25, `Pull shows ${state.effects[0].channels.Pull}`);
    samePoints(await sheet(), frame1('run-03-pull'), 'pull 0.25');
    await api(session, '/api/channel', { effect: 'Relax', channel: 'Pull', value: 1 });
  });
  await check('Threads 3 rewrites the settings file, and the points stay bit for bit', async () => {
    await set('Threads', 3);
    const settings = fs.readFileSync(path.join(path.dirname(plugin), 'Tenvik.ini'), 'utf8');
    expect(/num_threads: 3/.test(settings), `the settings file holds ${JSON.stringify(settings)}`);
    expect((await control('Threads')).value === 3, 'Threads does not show 3');
    samePoints(await sheet(), frame1('run-03'), 'three threads');
  });
  await check('Update Objects sets the targets up again: the same points', async () => {
    await api(session, '/api/control', { effect: 'Relax', id: (await control('Update Objects')).id });
    samePoints(await sheet(), frame1('run-03'), 'after Update Objects');
  });
  await check('safety: Save without --save-scene -> 409', async () => {
    const answer = await request(session, { method: 'POST', path: '/api/save', body: {} });
    expect(answer.status === 409 && JSON.parse(answer.body).error, `answered ${answer.status}: ${answer.body}`);
  });
  expect(await stopLive(session) === 143, 'tenvik-run --live did not end with 143 after SIGTERM');
}

/// A frame at which the target cannot be placed in the world (its scale overflows there):
/// refused 400, and the session stays at the frame it had and goes on answering.
async function unplaceableFrame() {
  const scene = editedScene(path.join(examples, '02-sphere-through-cloth.json'), path.join(out, 'scenes'), 'overflow.json',
    (json) => {
      json.frames = [1, 2];
      json.objects.push({ name: 'Holder', type: 'Null', scale: [1e200, 1e200, 1e200] });
      Object.assign(json.objects[0], { parent: 'Holder', scale: { 1: [1e-200, 1e-200, 1e-200], 2: [1e200, 1e200, 1e200] } });
    });
  const session = await startLive(args.run, scene, ['--out', path.join(out, 'live-overflow'), '--quiet']);
  await check('a frame that cannot be evaluated -> 400, the session stays at its frame', async () => {
    const answer = await request(session, { method: 'POST', path: '/api/frame', body: { frame: 2 } });
    expect(answer.status === 400 && /frame 2/.test(JSON.parse(answer.body).error), `answered ${answer.status}: ${answer.body}`);
    const state = await api(session, '/api/state');
    expect(state.frame === 1, `the session is at frame ${state.frame}`);
    await api(session, '/api/control', { effect: 'Relax', id: 2, value: 3 });
  });
  expect(await stopLive(session) === 143, 'tenvik-run --live did not end with 143 after SIGTERM');
}

/// Two effects share the one panel: a change for one leaves the other's settings and points.
async function twoEffects() {
  const scene = editedScene(path.join(examples, '02-sphere-through-cloth.json'), path.join(out, 'scenes'), 'two.json',
    (json) => {
      json.objects.push({ ...json.objects[0], name: 'Sail', position: [0, 0.5, 0] });
      json.effects.push({ name: 'Second', targets: ['Sail'], iterations: 3 });
    });
  const changed = editedScene(scene, path.join(out, 'scenes'), 'two-changed.json', (json) => { json.effects[1].iterations = 1; });
  runScene(args.run, scene, path.join(out, 'run-two'));
  runScene(args.run, changed, path.join(out, 'run-two-changed'));
  const session = await startLive(args.run, scene, ['--out', path.join(out, 'live-two'), '--quiet']);
  await check('two effects: Iterations of the second changes only the second', async () => {
    const state = await api(session, '/api/control', { effect: 'Second', id: 2, value: 1 });
    const shown = state.effects.map((e) => e.panel[1].value).join();
    expect(shown === '8,1', `Iterations show ${shown}, not 8,1`);
    samePoints(pointsOf(await api(session, '/api/points?target=Cloth')), path.join(out, 'run-two', 'Cloth_0001.obj'), 'Cloth');
    samePoints(pointsOf(await api(session, '/api/points?target=Sail')), path.join(out, 'run-two-changed', 'Sail_0001.obj'), 'Sail');
    const colliders = state.effects.map((e) => e.colliders.map((c) => c.name).join('+')).join();
    expect(colliders === 'Ball,', `the effects' colliders are ${colliders}`);
  });
  expect(await stopLive(session) === 143, 'tenvik-run --live did not end with 143 after SIGTERM');
}

// ------------------------------------------------------------------ safety

async function safetyTable(session) {
  const big = 'x'.repeat(200 * 1024);
  const cases = [
    ['no token', { token: false }, 403],
    ['a wrong token', { token: false, path: '/api/state?token=' + '0'.repeat(32) }, 403],
    ['a foreign Host', { host: `evil.example:${session.port}` }, 403],
    ['a foreign Origin', { method: 'POST', path: '/api/frame', body: { frame: 1 }, headers: { Origin: 'http://evil.example' } }, 403],
    ['a body of 200 KiB', { method: 'POST', path: '/api/control', body: big }, 413],
    ['broken JSON', { method: 'POST', path: '/api/control', body: '{"effect": "Relax", ' }, 400],
    ['an unknown control', { method: 'POST', path: '/api/control', body: { effect: 'Relax', id: 999, value: 1 } }, 400],
    ['an unknown effect', { method: 'POST', path: '/api/control', body: { effect: 'Nope', id: 2, value: 1 } }, 400],
    ['a value of the wrong kind', { method: 'POST', path: '/api/control', body: { effect: 'Relax', id: 2, value: 'many' } }, 400],
    ['an unknown target', { path: '/api/points?target=Nope' }, 400],
    ['a frame outside the frames', { method: 'POST', path: '/api/frame', body: { frame: 99 } }, 400],
    ['a GET of a change', { path: '/api/control' }, 404],
    ['a path that names a file', { path: '/index.html' }, 404],
  ];
  for (const [name, options, status] of cases)
    await check(`safety: ${name} -> ${status}`, async () => {
      const answer = await request(session, options);
      expect(answer.status === status, `answered ${answer.status}: ${answer.body}`);
      expect(answer.headers['cache-control'] === 'no-store', `Cache-Control: ${answer.headers['cache-control']}`);
      expect(typeof JSON.parse(answer.body).error === 'string', `no JSON error: ${answer.body}`);
    });
  await check('safety: /../../etc/passwd -> 404', async () => {
    const answer = await rawRequest(session.port, `GET /../../etc/passwd?token=${session.token} HTTP/1.1\r\n` +
      `Host: 127.0.0.1:${session.port}\r\nConnection: close\r\n\r\n`, 10000, false);
    expect(/^HTTP\/1\.1 404 /.test(answer) && !answer.includes('root:'), `answered ${answer.slice(0, 200)}`);
  });
  await check('safety: a thousand requests of random bytes, then the server still answers', async () => {
    let next = 0;
    const worker = async () => {
      while (next < 1000) {
        next++;
        await rawRequest(session.port, crypto.randomBytes(1 + crypto.randomInt(2048)), 10000);
      }
    };
    await Promise.all(Array.from({ length: 16 }, worker));
    const answer = await request(session, { path: '/api/state' });
    expect(answer.status === 200, `then /api/state answered ${answer.status}`);
  });
}

/// SIGTERM while saves and writes are being answered: exit 143, no temporary file, the port free.
async function stopMidRequest(session, folders) {
  await check('SIGTERM mid-request: exit 143, no temporary file, the port freed', async () => {
    const pending = [];
    for (let i = 0; i < 6; i++) pending.push(request(session, { method: 'POST', path: i % 2 ? '/api/save' : '/api/write', body: {} }).catch(() => null));
    await new Promise((r) => setTimeout(r, 5));
    const status = await stopLive(session);
    await Promise.all(pending);
    expect(status === 143, `exit status ${status}: ${session.stderr()}`);
    for (const folder of folders)
      for (const name of fs.readdirSync(folder)) expect(!/\.tmp/.test(name), `${folder}/${name} was left`);
    // Freed: a new session takes the same port (connections closed there may still wait
    // out TCP's TIME_WAIT, which a server's SO_REUSEADDR allows).
    const again = await startLive(args.run, path.join(examples, '01-crumpled-cloth.json'),
      ['--out', path.join(out, 'live01-again'), '--port', String(session.port), '--quiet']);
    expect(again.port === session.port, `the new session is on port ${again.port}`);
    // A port another session listens on is refused, with the system's reason.
    const third = spawnSync(args.run, [path.join(examples, '01-crumpled-cloth.json'), '--live', '--port',
      String(session.port), '--out', path.join(out, 'live01-third'), '--quiet'], { encoding: 'utf8', timeout: 60000 });
    expect(third.status === 1 && /cannot listen on 127\.0\.0\.1:\d+: Address already in use/.test(third.stderr),
      `a second session on the port: exit ${third.status}, ${third.stderr}`);
    expect(await stopLive(again) === 143, 'the new session did not end with 143');
  });
}

let browser;
try {
  browser = await launchBrowser(viewerDir);
} catch (e) {
  fail('cannot start Chromium: ' + e.message);
}
const problems = [];
try {
  await example01(browser, problems);
  await example02(browser, problems);
  await example03();
  await unplaceableFrame();
  await twoEffects();
  await check('the pages had no errors and asked nothing outside 127.0.0.1', async () => {
    expect(problems.length === 0, problems.join('; '));
  });
} catch (e) {
  failed++;
  console.error('live test FAILED: ' + (e.stack || e.message));
} finally {
  await browser.close();
  killLeftSessions();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
