// The live page's aims, measured in headless Chromium (a benchmark, not a test):
//   - a control change (Iterations) on a 90,000-point grid to its new points drawn in the
//     page, at threads = cores: best and median of several changes;
//   - a 1,000,000-point grid: the page opened (its first state drawn), and a change drawn.
// Each figure is from the page's own clock: from the change made in the page (the value
// typed, the request sent) to the new points drawn and the next animation frame begun.
// The load average is printed with the figures: the machine is shared.
//
//   node bench/live_bench.mjs --run build/release/tenvik-run [--repeats 10] [--threads N] [--sizes 300,1000]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser, openPage, sourceRoot, startLive, stopLive, killLeftSessions } from '../tests/live/live_session.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.run) {
  console.error('usage: node bench/live_bench.mjs --run PATH/tenvik-run [--repeats N] [--threads N] [--sizes 300,1000]');
  process.exit(1);
}
const repeats = Number(args.repeats || 10);
const threads = Number(args.threads || os.cpus().length);
const sizes = (args.sizes || '300,1000').split(',').map(Number);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tenvik-live-bench-'));

/// An n x n grid of points over [-1, 1]² with a ball pushing through it, one frame.
function gridScene(n) {
  const lines = [];
  for (let r = 0; r < n; r++)
    for (let c = 0; c < n; c++) lines.push(`v ${(2 * c) / (n - 1) - 1} ${0.02 * Math.sin(c * 0.7 + r * 0.3)} ${(2 * r) / (n - 1) - 1}`);
  for (let r = 0; r + 1 < n; r++)
    for (let c = 0; c + 1 < n; c++) {
      const a = r * n + c + 1;
      lines.push(`f ${a} ${a + 1} ${a + n + 1} ${a + n}`);
    }
  const dir = path.join(work, `grid-${n}`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'grid.obj'), lines.join('\n') + '\n');
  const scene = path.join(dir, 'scene.json');
  fs.writeFileSync(scene, JSON.stringify({
    frames: [1, 1],
    objects: [{ name: 'Grid', type: 'Mesh', mesh: 'grid.obj' },
      { name: 'Ball', type: 'Null', position: [0, -0.2, 0], scale: [0.4, 0.4, 0.4] }],
    effects: [{ name: 'Relax', targets: ['Grid'], iterations: 2, colliders: ['Ball'] }],
  }));
  return scene;
}

/// One change made in the page and timed to its points drawn.
async function timedChange(tab, value) {
  return tab.evaluate(async (v) => {
    const input = document.querySelector('.effect [data-label="Iterations"] input');
    const before = window.tenvikLive.version;
    const start = performance.now();
    input.value = String(v);
    input.dispatchEvent(new Event('change'));
    while (window.tenvikLive.version <= before) await new Promise((r) => setTimeout(r, 1));
    await new Promise((r) => requestAnimationFrame(r));  // the frame that shows them
    return performance.now() - start;
  }, value);
}

function figures(values, decimals = 0) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return `best ${sorted[0].toFixed(decimals)} ms, median ${median.toFixed(decimals)} ms over ${values.length}`;
}

const browser = await launchBrowser(path.join(sourceRoot, 'viewer'));
try {
  for (const n of sizes) {
    const scene = gridScene(n);
    const session = await startLive(args.run, scene, ['--out', path.join(work, `out-${n}`), '--threads', String(threads), '--quiet'],
      { timeoutMs: 600000 });
    const opens = [], changes = [], evals = [];
    const rounds = n >= 1000 ? Math.min(repeats, 3) : 1;
    for (let round = 0; round < rounds; round++) {
      const start = Date.now();
      const tab = await openPage(browser, session, [], { width: 1200, height: 700 });
      opens.push(Date.now() - start);
      for (let k = 0; k < (n >= 1000 ? 3 : repeats); k++) {
        changes.push(await timedChange(tab, k % 2 ? 2 : 1));
        if (process.env.TENVIK_LIVE_TIMINGS) console.log(JSON.stringify(await tab.evaluate(() => [window.tenvikLive.timings, window.tenvikLive.fetchMs])));
        evals.push(await tab.evaluate(() => parseFloat(document.getElementById('eval').textContent.replace('eval ', ''))));
      }
      await tab.close();
    }
    console.log(`${(n * n).toLocaleString('en')} points (threads ${threads}): page opened: ${figures(opens)}; ` +
      `change to drawn: ${figures(changes)}; evaluation: ${figures(evals, 2)}; ` +
      `load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    await stopLive(session);
  }
} finally {
  await browser.close();
  killLeftSessions();
  fs.rmSync(work, { recursive: true, force: true });
}
