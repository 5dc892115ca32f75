// What the live page's tests and its benchmark share: a tenvik-run --live session started
// and stopped, requests to it (127.0.0.1 only, each bounded in time), a run's OBJ points
// read back exactly, and headless Chromium through playwright-core.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '..', '..');

export function fail(message) {
  console.error('live test FAILED: ' + message);
  killLeftSessions();
  process.exit(1);
}

// Every session started, so that none outlives a test that failed half-way.
const started = new Set();

/// Ends every session still running (SIGKILL), e.g. after a failed check.
export function killLeftSessions() {
  for (const child of started) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

/// Starts `run SCENE --live ARGS...` and resolves once its "live:" line is printed.
export function startLive(run, scene, args, { timeoutMs = 120000 } = {}) {
  const child = spawn(run, [scene, '--live', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  started.add(child);
  let stdout = '', stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('no live: line within ' + timeoutMs + ' ms: ' + stderr)); }, timeoutMs);
    child.stdout.on('data', (d) => {
      stdout += d;
      const match = /^live: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))$/m.exec(stdout);
      if (!match) return;
      clearTimeout(timer);
      const session = { child, url: match[1], port: Number(match[2]), token: match[3], exited, stderr: () => stderr };
      session.base = `http://127.0.0.1:${session.port}`;
      resolve(session);
    });
    exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`tenvik-run --live ended (${code}) before its live: line: ${stderr}`)); });
  });
}

/// SIGTERM, then the exit status (143 expected); SIGKILL after timeoutMs.
export async function stopLive(session, timeoutMs = 20000) {
  session.child.kill('SIGTERM');
  const timer = setTimeout(() => session.child.kill('SIGKILL'), timeoutMs);
  const { code, signal } = await session.exited;
  clearTimeout(timer);
  return code ?? 128 + (signal === 'SIGKILL' ? 9 : 0);
}

/// One HTTP request to the session: { status, headers, body (Buffer) }. options: method,
/// path, body, headers, token (false: none), host (the Host header).
export function request(session, { method = 'GET', path: target = '/api/state', body, headers = {}, token = true,
  host, timeoutMs = 60000 } = {}) {
  const all = { ...headers };
  if (token) all['X-Tenvik-Token'] = session.token;
  if (host !== undefined) all.Host = host;
  if (body !== undefined) all['Content-Type'] = all['Content-Type'] || 'application/json';
  const payload = body === undefined ? undefined : Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  if (payload) all['Content-Length'] = String(payload.length);
  else if (method === 'POST') all['Content-Length'] = '0';
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: session.port, method, path: target, headers: all, agent: false,
      setHost: host === undefined }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${target}: no answer within ${timeoutMs} ms`)));
    req.on('error', reject);
    if (payload) req.write(payload);
    req.end();
  });
}

export async function api(session, target, body) {
  const answer = await request(session, body === undefined ? { path: target } : { method: 'POST', path: target, body });
  if (answer.status !== 200) throw new Error(`${target}: ${answer.status} ${answer.body}`);
  return (answer.headers['content-type'] || '').includes('json') ? JSON.parse(answer.body) : answer.body;
}

/// Raw bytes to the port; resolves with what came back (or '' when the server closed).
/// halfClose: the sending side is closed after the bytes, so that the server sees their end.
export function rawRequest(port, bytes, timeoutMs = 10000, halfClose = true) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    const done = () => { socket.destroy(); resolve(Buffer.concat(chunks).toString('latin1')); };
    socket.setTimeout(timeoutMs, done);
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', done);
    socket.on('error', done);
    socket.on('connect', () => {
      socket.write(bytes);
      if (halfClose) socket.end();
    });
  });
}

/// The float64 points of the answer of /api/points.
export function pointsOf(buffer) {
  return new Float64Array(buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength));
}

/// The x, y, z of an OBJ's v lines, as the runner wrote them (shortest form, exact).
export function objPoints(file) {
  const values = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n'))
    if (line.startsWith('v ')) {
      const [, x, y, z] = line.trim().split(/\s+/);
      values.push(Number(x), Number(y), Number(z));
    }
  return Float64Array.from(values);
}

/// Where two point arrays first differ bit for bit (-1: nowhere), comparing their bytes.
export function firstDifference(a, b) {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  const x = new Uint8Array(a.buffer, a.byteOffset, a.byteLength), y = new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return Math.floor(i / 8);
  return -1;
}

/// A run of the scene into out (removed first); throws with its standard error when it fails.
export function runScene(run, scene, out, extra = []) {
  fs.rmSync(out, { recursive: true, force: true });
  const result = spawnSync(run, [scene, '--out', out, '--quiet', ...extra], { encoding: 'utf8', timeout: 300000 });
  if (result.status !== 0) throw new Error(`tenvik-run ${scene} failed (${result.status}): ${result.stderr}`);
  return result;
}

/// The scene file changed by edit (a function of its JSON), written into dir with its mesh
/// paths made absolute, so that it runs from there.
export function editedScene(scene, dir, name, edit) {
  const json = JSON.parse(fs.readFileSync(scene, 'utf8'));
  const from = path.dirname(path.resolve(scene));
  for (const object of json.objects || []) {
    if (object.mesh) object.mesh = path.resolve(from, object.mesh);
    if (object.meshSequence) object.meshSequence = path.resolve(from, object.meshSequence);
  }
  edit(json);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  fs.writeFileSync(file, JSON.stringify(json, null, 2));
  return file;
}

export function findBrowser() {
  if (process.env.TENVIK_CHROMIUM) return process.env.TENVIK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
      if (dir && fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

/// Headless Chromium (the viewer's playwright-core), offline but for 127.0.0.1.
export async function launchBrowser(viewerDir) {
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(viewerDir, 'package.json'))('playwright-core'));
  } catch (e) {
    fail(`playwright-core is not installed in ${viewerDir}/node_modules (run .ci/setup-viewer.sh): ${e.message}`);
  }
  const executablePath = findBrowser();
  if (!executablePath) fail('no Chromium found on PATH (install Debian\'s chromium, or set TENVIK_CHROMIUM)');
  const args = ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  // Chromium's sandbox cannot start as root; elsewhere it stays on.
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath, headless: true, chromiumSandbox: false, args });
}

/// A page of the session; anything it asks of a host other than 127.0.0.1 is refused and noted.
export async function openPage(browser, session, problems, viewport = { width: 1100, height: 700 }) {
  const tab = await browser.newPage({ viewport });
  tab.on('pageerror', (e) => problems.push(e.message));
  tab.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await tab.route((url) => url.hostname !== '127.0.0.1', (route) => {
    problems.push('request outside 127.0.0.1: ' + route.request().url());
    route.abort();
  });
  await tab.goto(session.url);
  await tab.waitForFunction(() => window.tenvikLive && (window.tenvikLive.ready || window.tenvikLive.error), null,
    { timeout: 120000 });
  const error = await tab.evaluate(() => window.tenvikLive.error);
  if (error) throw new Error('the page reported: ' + error);
  return tab;
}
