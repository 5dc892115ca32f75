// The viewer in a real browser: runs tenvik-run --viewer on a scene whose collider moves,
// opens DIR/index.html from disk in headless Chromium, waits for the page to say it has
// loaded, takes screenshots at two frames and checks that the canvas shows the mesh, that
// the two frames differ, and that the input ghost can be switched off. A missing browser or npm package is a failure, never a skip.
//
//   node viewer_test.mjs --run PATH/tenvik-run --scene SCENE.json --out DIR
//                        [--frames A,B] [--viewer-dir SOURCE/viewer]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const viewerDir = path.resolve(args['viewer-dir'] || path.join(here, '..', '..', 'viewer'));
const [frameA, frameB] = (args.frames || '0,6').split(',').map(Number);

function fail(message) {
  console.error('viewer test FAILED: ' + message);
  process.exit(1);
}

function findBrowser() {
  if (process.env.TENVIK_CHROMIUM) return process.env.TENVIK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
      if (dir && fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

if (!args.run || !args.scene || !args.out) fail('usage: --run TENVIK_RUN --scene SCENE.json --out DIR');
let chromium;
try {
  ({ chromium } = createRequire(path.join(viewerDir, 'package.json'))('playwright-core'));
} catch (e) {
  fail(`playwright-core is not installed in ${viewerDir}/node_modules (run .ci/setup-viewer.sh): ${e.message}`);
}
const browserPath = findBrowser();
if (!browserPath) fail('no Chromium found on PATH (install Debian\'s chromium, or set TENVIK_CHROMIUM)');

fs.rmSync(args.out, { recursive: true, force: true });
fs.mkdirSync(args.out, { recursive: true });
try {
  execFileSync(args.run, [args.scene, '--out', args.out, '--viewer', '--cache', 'glb', '--no-obj', '--quiet'],
    { stdio: 'inherit' });
} catch (e) {
  fail('tenvik-run --viewer failed: ' + e.message);
}
const page = path.join(args.out, 'index.html');
if (!fs.existsSync(page)) fail(page + ' was not written');

// The glTF cache of the same run, read by three.js's own loader: one morph target per
// frame and an animation over them.
try {
  const loaderUrl = pathToFileURL(path.join(viewerDir, 'node_modules/three/examples/jsm/loaders/GLTFLoader.js'));
  const { GLTFLoader } = await import(loaderUrl.href);
  const bytes = fs.readFileSync(path.join(args.out, 'scene.glb'));
  const gltf = await new GLTFLoader().parseAsync(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), '');
  const mesh = gltf.scene.children[0];
  const morphs = mesh?.geometry?.morphAttributes?.position?.length ?? 0;
  const track = gltf.animations[0]?.tracks[0];
  if (!morphs || !track || track.times.length !== morphs) throw new Error(`${morphs} morph targets, animation ${track?.name}`);
  console.log(`viewer test: scene.glb has ${morphs} morph targets and an animation over them`);
} catch (e) {
  fail('scene.glb does not load in three.js: ' + e.message);
}

let browser;
try {
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic',
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // playwright starts the browser with a fresh profile of its own, and --no-sandbox as root

  });
} catch (e) {
  fail(`cannot start ${browserPath}: ${e.message}`);
}

let failure = null;
try {
  const tab = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const problems = [];
  tab.on('pageerror', (e) => problems.push(e.message));
  tab.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  // Offline: anything the page asks of the network is refused, and noted.
  await tab.route(/^(?!file:)/, (route) => { problems.push('network request: ' + route.request().url()); route.abort(); });
  await tab.goto(pathToFileURL(page).href);
  await tab.waitForFunction(() => window.tenvikViewer && (window.tenvikViewer.ready || window.tenvikViewer.error),
    null, { timeout: 60000 });
  const error = await tab.evaluate(() => window.tenvikViewer.error);
  if (error) throw new Error('the page reported: ' + error);
  const frameCount = await tab.evaluate(() => window.tenvikViewer.frameCount);
  if (frameCount <= Math.max(frameA, frameB)) throw new Error(`the page has ${frameCount} frames`);

  const canvas = tab.locator('#view');
  async function shot(k) {
    await tab.evaluate((frame) => window.tenvikViewer.setFrame(frame), k);
    await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const png = await canvas.screenshot({ path: path.join(args.out, `frame-${k}.png`) });
    return png.toString('base64');
  }
  const first = await shot(frameA);
  const second = await shot(frameB);
  await tab.click('#ghost');  // the input ghost off
  const noGhost = await shot(frameB);

  // The screenshots decoded by the browser itself: how much of each is not background,
  // and how many pixels differ between them.
  const figures = await tab.evaluate(async ([a, b, c]) => {
    async function pixels(base64) {
      const image = new Image();
      image.src = 'data:image/png;base64,' + base64;
      await image.decode();
      const c = document.createElement('canvas');
      c.width = image.width;
      c.height = image.height;
      const g = c.getContext('2d');
      g.drawImage(image, 0, 0);
      return g.getImageData(0, 0, c.width, c.height);
    }
    const pa = await pixels(a), pb = await pixels(b), pc = await pixels(c);
    const background = [0xf4, 0xf5, 0xf8];
    let drawnA = 0, drawnB = 0, differ = 0, ghost = 0;
    const n = pa.width * pa.height;
    for (let i = 0; i < n; i++) {
      let da = 0, db = 0, dd = 0, dg = 0;
      for (let k = 0; k < 3; k++) {
        da = Math.max(da, Math.abs(pa.data[4 * i + k] - background[k]));
        db = Math.max(db, Math.abs(pb.data[4 * i + k] - background[k]));
        dd = Math.max(dd, Math.abs(pa.data[4 * i + k] - pb.data[4 * i + k]));
        dg = Math.max(dg, Math.abs(pb.data[4 * i + k] - pc.data[4 * i + k]));
      }
      if (da > 24) drawnA++;
      if (db > 24) drawnB++;
      if (dd > 24) differ++;
      if (dg > 8) ghost++;
    }
    return { n, drawnA: drawnA / n, drawnB: drawnB / n, differ: differ / n, ghost: ghost / n };
  }, [first, second, noGhost]);
  console.log(`viewer test: ${frameCount} frames; drawn ${(figures.drawnA * 100).toFixed(1)}% and ` +
    `${(figures.drawnB * 100).toFixed(1)}% of the canvas, ${(figures.differ * 100).toFixed(1)}% differs, ` +
    `the ghost covers ${(figures.ghost * 100).toFixed(2)}%`);
  if (problems.length) throw new Error('the page had problems: ' + problems.join('; '));
  if (figures.drawnA < 0.03 || figures.drawnB < 0.03) throw new Error('the canvas is (nearly) blank');
  if (figures.differ < 0.005) throw new Error(`frames ${frameA} and ${frameB} look the same`);
  if (figures.ghost < 0.001) throw new Error('switching the input ghost off changes nothing');

  // The page names the targets, the legend's unit and how to orbit.
  const info = await tab.evaluate(() => document.body.innerText);
  for (const words of ['Cloth', 'scene units', 'drag to orbit'])
    if (!info.includes(words)) throw new Error(`the page does not say "${words}": ${info}`);

  // index.html#frame=N opens at the run's frame N.
  const frames = await tab.evaluate(() => window.TENVIK_RUN.frames);
  const wanted = frames[frameB];
  const atFrame = await browser.newPage({ viewport: { width: 400, height: 300 } });
  await atFrame.goto(pathToFileURL(page).href + '#frame=' + wanted);
  await atFrame.waitForFunction(() => window.tenvikViewer && (window.tenvikViewer.ready || window.tenvikViewer.error),
    null, { timeout: 60000 });
  const opened = await atFrame.evaluate(() => [window.tenvikViewer.frameNumber, document.getElementById('frame-label').textContent]);
  if (opened[0] !== wanted || opened[1] !== 'frame ' + wanted)
    throw new Error(`index.html#frame=${wanted} opened at ${opened}`);
  await atFrame.evaluate(() => { window.location.hash = '#frame=1'; });
  await atFrame.waitForFunction(() => window.tenvikViewer.frameNumber === 1, null, { timeout: 10000 });
  console.log(`viewer test: index.html#frame=${wanted} opens at frame ${wanted}`);
  await atFrame.close();

  // A run above the page's size: a 201 x 201 grid for 60 frames holds a preview, said on
  // the page and in the run's closing lines.
  const big = path.join(args.out, 'big');
  fs.mkdirSync(big, { recursive: true });
  const n = 200, lines = [];
  for (let r = 0; r <= n; r++) for (let c = 0; c <= n; c++) lines.push(`v ${(2 * c) / n - 1} 0 ${(2 * r) / n - 1}`);
  for (let r = 0; r < n; r++)
    for (let c = 0; c < n; c++) {
      const a = r * (n + 1) + c + 1;
      lines.push(`f ${a} ${a + 1} ${a + n + 2} ${a + n + 1}`);
    }
  fs.writeFileSync(path.join(big, 'grid.obj'), lines.join('\n') + '\n');
  fs.writeFileSync(path.join(big, 'scene.json'), JSON.stringify({
    frames: [1, 60],
    objects: [{ name: 'Grid', type: 'Mesh', mesh: 'grid.obj' },
      { name: 'Ball', type: 'Null', position: { 1: [0, -1, 0], 60: [0, 1, 0] }, scale: [0.5, 0.5, 0.5] }],
    effects: [{ name: 'Relax', targets: ['Grid'], iterations: 2, colliders: ['Ball'] }],
  }));
  const bigRun = spawnSync(args.run, [path.join(big, 'scene.json'), '--out', path.join(big, 'out'), '--viewer', '--no-obj', '--quiet'],
    { encoding: 'utf8' });
  if (bigRun.status !== 0) throw new Error('tenvik-run --viewer of the large run failed: ' + bigRun.stderr);
  if (!/index\.html \(a preview: \d+ of 60 frames/.test(bigRun.stderr))
    throw new Error('the large run\'s closing lines do not say the page is a preview: ' + bigRun.stderr);
  const bigTab = await browser.newPage({ viewport: { width: 400, height: 300 } });
  bigTab.on('pageerror', (e) => problems.push(e.message));
  await bigTab.goto(pathToFileURL(path.join(big, 'out', 'index.html')).href);
  await bigTab.waitForFunction(() => window.tenvikViewer && (window.tenvikViewer.ready || window.tenvikViewer.error),
    null, { timeout: 120000 });
  const preview = await bigTab.evaluate(() => [window.tenvikViewer.error, window.tenvikViewer.preview,
    window.tenvikViewer.frameCount, document.getElementById('preview').hidden ? '' : document.getElementById('preview').textContent]);
  if (preview[0]) throw new Error('the large run\'s page reported: ' + preview[0]);
  if (!preview[1] || preview[2] >= 60 || !preview[3].includes('preview'))
    throw new Error(`the large run's page holds no preview: ${preview}`);
  console.log(`viewer test: the large run's page holds ${preview[1]}`);
  await bigTab.close();
  if (problems.length) throw new Error('the page had problems: ' + problems.join('; '));
} catch (e) {
  failure = e.message;
} finally {
  await browser.close();
}
if (failure) fail(failure);
console.log('viewer test passed');
