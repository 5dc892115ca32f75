// The page of tenvik-run --live: the plug-in's own panel as the plug-in built it (every
// control in creation order, at the position it gave), beside a three.js view of the
// current frame (the output coloured by move or weight, the input as a ghost, the
// colliders). Every change goes to the server (/api/...), which makes it through the
// plug-in's callbacks as the host does; every open page hears of it by server-sent events
// and fetches the new state and points.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const token = new URLSearchParams(window.location.search).get('token') || '';
// What a test driving the page reads: ready once the first state is drawn; version is the
// state drawn; lastChangeMs the time from the last change made here to its points drawn.
const status = { ready: false, error: null, version: 0, lastChangeMs: null, drawn: 0 };
window.tenvikLive = status;

const SCALE = 1.25;   // panel pixels per plug-in unit
const ROW = 22;       // the height of one control

function message(text) {
  const box = document.getElementById('message');
  box.textContent = text || '';
  box.hidden = !text;
}

async function api(path, body) {
  const init = { headers: { 'X-Tenvik-Token': token }, cache: 'no-store' };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const type = response.headers.get('Content-Type') || '';
  if (!response.ok) {
    const text = type.includes('json') ? (await response.json()).error : await response.text();
    throw new Error(text || 'HTTP ' + response.status);
  }
  return type.includes('json') ? response.json() : response.arrayBuffer();
}

// Viridis at 1/8 steps, as the pictures and the viewer colour by distance moved.
const RAMP = [
  [68, 1, 84], [71, 47, 125], [59, 82, 139], [44, 114, 142], [33, 145, 140],
  [39, 173, 129], [92, 200, 99], [170, 220, 50], [253, 231, 37],
];
// The ramp in linear light (three.js shades vertex colours so) at 1024 steps, looked up
// per point: a million points are coloured without a power per channel.
const STEPS = 1024;
const RAMP_LINEAR = new Float32Array(STEPS * 3);
for (let i = 0; i < STEPS; i++) {
  const x = (i / (STEPS - 1)) * (RAMP.length - 1);
  const k = Math.min(RAMP.length - 2, Math.floor(x));
  const f = x - k;
  for (let c = 0; c < 3; c++) RAMP_LINEAR[3 * i + c] = Math.pow((RAMP[k][c] + (RAMP[k + 1][c] - RAMP[k][c]) * f) / 255, 2.2);
}
function rampColor(t, out, at) {
  const i = 3 * Math.round(Math.min(Math.max(Number.isFinite(t) ? t : 0, 0), 1) * (STEPS - 1));
  out[at] = RAMP_LINEAR[i];
  out[at + 1] = RAMP_LINEAR[i + 1];
  out[at + 2] = RAMP_LINEAR[i + 2];
}

// ------------------------------------------------------------------ the panel

// A change made in the page: sent, then the answer's state drawn (the event that follows
// it finds that version drawn already).
// While a change of this page is answered, the event it causes is not fetched again: the
// answer brings that state (the server tells the pages before it answers).
let changing = 0, heard = 0;
async function change(path, body) {
  const start = performance.now();
  changing++;
  try {
    message('');
    const state = await api(path, body);
    await show(state);
    status.lastChangeMs = performance.now() - start;
  } catch (e) {
    message(e.message);
    await refresh();
  } finally {
    changing--;
  }
  if (!changing && heard > shown) refresh();
}

function place(element, control) {
  element.style.left = Math.round((control.x ?? 0) * SCALE) + 'px';
  element.style.top = Math.round((control.y ?? 0) * SCALE) + 'px';
}

function labelled(control, field) {
  const box = document.createElement('div');
  box.className = 'ctl';
  const label = document.createElement('label');
  label.textContent = control.label;
  box.append(label, field);
  place(box, control);
  return box;
}

function fieldWidth(field, control, fallback) {
  const width = Math.round((control.width ?? fallback) * SCALE);
  field.style.width = width + 'px';
  field.dataset.width = String(width);
}

function option(select, value, text, chosen) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  o.selected = chosen;
  select.append(o);
}

const builders = {
  // The panel's block: its heading, unless the plug-in placed it.
  Block(control) {
    const div = document.createElement('div');
    div.className = 'block';
    div.textContent = control.label;
    if (control.x !== null) place(div, control);
    else div.style.position = 'static';
    return div;
  },
  Area(control) {
    const div = document.createElement('div');
    div.className = 'area';
    div.textContent = control.label;
    place(div, control);
    div.style.width = Math.round((control.width ?? 100) * SCALE) + 'px';
    return div;
  },
  Button(control, effect) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'ctl';
    button.textContent = control.label;
    place(button, control);
    button.style.width = Math.round((control.width ?? 60) * SCALE) + 'px';
    button.addEventListener('click', () => change('/api/control', { effect, id: control.id }));
    return button;
  },
  DragInt(control, effect) {
    const input = document.createElement('input');
    input.type = 'number';
    input.step = '1';
    input.value = String(control.value);
    fieldWidth(input, control, 50);
    input.addEventListener('change', () =>
      change('/api/control', { effect, id: control.id, value: Math.trunc(Number(input.value)) }));
    return labelled(control, input);
  },
  ChannelFloat(control, effect) {
    const input = document.createElement('input');
    input.type = 'number';
    input.step = '0.1';
    input.value = String(control.value);
    fieldWidth(input, control, 60);
    input.addEventListener('change', () =>
      change('/api/channel', { effect, channel: control.label, value: Number(input.value) }));
    return labelled(control, input);
  },
  WeightCombo(control, effect) {
    const select = document.createElement('select');
    const [chosen, kind] = control.value;
    option(select, '0', '(none)', chosen === 0);
    control.items.forEach((name, i) => {
      option(select, String(i + 1), name, chosen === i + 1 && kind !== 2);
      option(select, String(i + 1) + 'a', name + ' (animated)', chosen === i + 1 && kind === 2);
    });
    fieldWidth(select, control, 150);
    select.addEventListener('change', () => {
      const index = parseInt(select.value, 10);
      const value = index === 0 ? [0, 0, 0] : [index, select.value.endsWith('a') ? 2 : 1, 0];
      change('/api/control', { effect, id: control.id, value });
    });
    return labelled(control, select);
  },
  ObjectPopup(control, effect) {
    const select = document.createElement('select');
    option(select, '', '(none)', control.value === null);
    for (const name of control.items) option(select, name, name, control.value === name);
    fieldWidth(select, control, 150);
    select.addEventListener('change', () =>
      change('/api/control', { effect, id: control.id, value: select.value === '' ? null : select.value }));
    return labelled(control, select);
  },
  PopupList(control, effect) {
    const select = document.createElement('select');
    control.items.forEach((name, i) => option(select, String(i), name, control.value === i));
    fieldWidth(select, control, 150);
    select.addEventListener('change', () =>
      change('/api/control', { effect, id: control.id, value: Number(select.value) }));
    return labelled(control, select);
  },
};

function buildPanel(effect) {
  const section = document.createElement('div');
  section.className = 'effect';
  section.dataset.effect = effect.name;
  const title = document.createElement('h2');
  title.textContent = effect.name;
  const targets = document.createElement('div');
  targets.className = 'targets';
  targets.textContent = 'targets: ' + effect.targets.join(', ');
  const panel = document.createElement('div');
  panel.className = 'panel';
  // Controls the plug-in placed stand in this area at their positions; the others before it.
  const area = document.createElement('div');
  area.className = 'area-of-controls';
  let bottom = 0;
  for (const control of effect.panel) {
    const build = builders[control.kind];
    const element = build ? build(control, effect.name) : null;
    if (!element) continue;
    element.dataset.id = String(control.id);
    element.dataset.kind = control.kind;
    element.dataset.label = control.label;
    (control.x === null ? panel : area).append(element);
    bottom = Math.max(bottom, (control.y ?? 0) * SCALE + ROW);
  }
  area.style.height = Math.round(bottom + 10) + 'px';
  panel.append(area);
  section.append(title, targets, panel);
  return section;
}

function drawPanels(state) {
  const box = document.getElementById('effects');
  // A field being typed in keeps its text until the change is made.
  const focused = document.activeElement;
  if (focused && box.contains(focused) && focused.tagName === 'INPUT' && !status.redrawFocused) return;
  box.replaceChildren(...state.effects.map(buildPanel));
}

// ------------------------------------------------------------------ the view

const view = {};

function setUpView(state) {
  const canvas = document.getElementById('view');
  view.canvas = canvas;
  // A large mesh is drawn without multisampling and with its input ghost off at first: in a
  // browser without a GPU (software WebGL) both together take seconds per picture.
  const large = (state.targets || []).reduce((n, t) => n + t.points, 0) > 20000;
  if (large) document.getElementById('ghost').checked = false;
  view.renderer = new THREE.WebGLRenderer({ canvas, antialias: !large, preserveDrawingBuffer: true });
  view.renderer.setPixelRatio(window.devicePixelRatio || 1);
  view.scene = new THREE.Scene();
  view.scene.background = new THREE.Color(0xf4f5f8);
  view.scene.add(new THREE.HemisphereLight(0xffffff, 0x8890a0, 1.6));
  view.sun = new THREE.DirectionalLight(0xffffff, 1.6);
  view.scene.add(view.sun);
  view.camera = new THREE.PerspectiveCamera(35, 1, 0.01, 1000);
  view.controls = new OrbitControls(view.camera, canvas);
  view.controls.addEventListener('change', draw);
  view.targets = new Map();
  view.colliders = [];
  view.fitted = false;
  window.addEventListener('resize', draw);
}

function draw() {
  const { canvas, renderer, camera } = view;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.floor(width * renderer.getPixelRatio()) ||
      canvas.height !== Math.floor(height * renderer.getPixelRatio())) {
    renderer.setSize(width, height, false);
    camera.aspect = width / Math.max(height, 1);
    camera.updateProjectionMatrix();
  }
  renderer.render(view.scene, camera);
}

async function target(name) {
  if (view.targets.has(name)) return view.targets.get(name);
  const index = new Uint32Array(await api('/api/mesh?target=' + encodeURIComponent(name)));
  const entry = { name, index, count: 0 };
  view.targets.set(name, entry);
  return entry;
}

// The target's geometry for count points (made again when the count changes).
function geometryFor(t, count) {
  if (t.count === count && t.surface) return;
  for (const old of [t.surface, t.ghost]) if (old) view.scene.remove(old);
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
  let triangles = t.index.length > 0;
  for (let k = 0; triangles && k < t.index.length; k++) triangles = t.index[k] < count;
  if (triangles) geometry.setIndex(new THREE.BufferAttribute(t.index, 1));
  t.surface = triangles
    ? new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ vertexColors: true, side: THREE.DoubleSide, roughness: 0.7 }))
    : new THREE.Points(geometry, new THREE.PointsMaterial({ vertexColors: true, size: 4, sizeAttenuation: false }));
  const ghostGeometry = new THREE.BufferGeometry();
  ghostGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
  if (triangles) ghostGeometry.setIndex(new THREE.BufferAttribute(t.index, 1));
  t.ghost = new THREE.Mesh(ghostGeometry, new THREE.MeshBasicMaterial({
    color: 0x404860, wireframe: true, transparent: true, opacity: 0.25, depthWrite: false }));
  // Always drawn: no bounding sphere to make again for every change.
  t.surface.frustumCulled = false;
  t.ghost.frustumCulled = false;
  view.scene.add(t.surface, t.ghost);
  t.count = count;
}

// Area-weighted vertex normals, as three.js makes them, over the typed arrays directly (a
// million points in a fraction of the time).
function computeNormals(geometry) {
  const p = geometry.attributes.position.array, index = geometry.index.array;
  let attribute = geometry.attributes.normal;
  if (!attribute || attribute.array.length !== p.length) {
    attribute = new THREE.BufferAttribute(new Float32Array(p.length), 3);
    geometry.setAttribute('normal', attribute);
  }
  const n = attribute.array;
  n.fill(0);
  for (let k = 0; k + 2 < index.length; k += 3) {
    const a = 3 * index[k], b = 3 * index[k + 1], c = 3 * index[k + 2];
    const ux = p[c] - p[b], uy = p[c + 1] - p[b + 1], uz = p[c + 2] - p[b + 2];
    const vx = p[a] - p[b], vy = p[a + 1] - p[b + 1], vz = p[a + 2] - p[b + 2];
    const x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    n[a] += x; n[a + 1] += y; n[a + 2] += z;
    n[b] += x; n[b + 1] += y; n[b + 2] += z;
    n[c] += x; n[c + 1] += y; n[c + 2] += z;
  }
  for (let i = 0; i + 2 < n.length; i += 3) {
    const length = Math.sqrt(n[i] * n[i] + n[i + 1] * n[i + 1] + n[i + 2] * n[i + 2]);
    if (length > 0) { n[i] /= length; n[i + 1] /= length; n[i + 2] /= length; }
  }
  attribute.needsUpdate = true;
}

function colour(t, output, input, weights, maxMove) {
  const colours = t.surface.geometry.attributes.color.array;
  for (let i = 0; i < t.count; i++) {
    if (weights) {
      rampColor(weights.length === t.count ? weights[i] : 0, colours, 3 * i);
      continue;
    }
    const dx = output[3 * i] - input[3 * i], dy = output[3 * i + 1] - input[3 * i + 1], dz = output[3 * i + 2] - input[3 * i + 2];
    rampColor(Math.sqrt(dx * dx + dy * dy + dz * dz) / maxMove, colours, 3 * i);
  }
  t.surface.geometry.attributes.color.needsUpdate = true;
}

function maxMoveOf(output, input) {
  let most = 0;
  for (let i = 0; i + 2 < output.length; i += 3) {
    const dx = output[i] - input[i], dy = output[i + 1] - input[i + 1], dz = output[i + 2] - input[i + 2];
    const d = Math.sqrt(dx * dx + dy * dy + dz * dz);
    if (d > most) most = d;
  }
  return most;
}

async function drawTargets(state) {
  const names = [...new Set(state.effects.flatMap((e) => e.targets))];
  const byWeight = document.getElementById('colour').value === 'weight';
  const bounds = new THREE.Box3();
  const tf = performance.now();
  const loaded = await Promise.all(names.map(async (name) => {
    const q = encodeURIComponent(name);
    // Drawn in float32, as three.js draws: half the bytes of the float64 points. The input
    // of a frame never changes, so it is fetched once per frame shown; the polygons once.
    const known = view.targets.get(name);
    const inputKey = String(state.frame);
    const [t, output, input, weights] = await Promise.all([
      target(name),
      api('/api/points?float32=1&target=' + q),
      known && known.inputKey === inputKey ? Promise.resolve(known.input) : api('/api/points?float32=1&input=1&target=' + q),
      byWeight ? api('/api/weights?target=' + q) : Promise.resolve(null)]);
    t.input = input;
    t.inputKey = inputKey;
    return { t, output: new Float32Array(output), input: new Float32Array(input), weights: weights && new Float32Array(weights) };
  }));
  status.fetchMs = performance.now() - tf;
  let maxMove = 0;
  for (const { output, input } of loaded) maxMove = Math.max(maxMove, maxMoveOf(output, input));
  document.getElementById('legend').textContent = byWeight ? 'weight 0 to 1' : 'move 0 to ' + Number(maxMove.toPrecision(3));
  for (const { t, output, input, weights } of loaded) {
    geometryFor(t, output.length / 3);
    t.surface.geometry.attributes.position.array.set(output);
    t.surface.geometry.attributes.position.needsUpdate = true;
    if (t.surface.isMesh) computeNormals(t.surface.geometry);
    colour(t, output, input, weights, maxMove > 0 ? maxMove : 1);
    t.ghost.geometry.attributes.position.array.set(input.subarray(0, t.count * 3));
    t.ghost.geometry.attributes.position.needsUpdate = true;
    t.ghost.visible = document.getElementById('ghost').checked;
    if (!view.fitted) {  // the camera is fitted once, to the first frame drawn
      t.surface.geometry.computeBoundingBox();
      bounds.union(t.surface.geometry.boundingBox);
    }
  }
  return bounds;
}

function drawColliders(state) {
  for (const c of view.colliders) view.scene.remove(c);
  view.colliders = [];
  for (const effect of state.effects)
    for (const c of effect.colliders || []) {
      if (c.kind !== 'ellipsoid') continue;
      const object = new THREE.Mesh(new THREE.SphereGeometry(1, 48, 24), new THREE.MeshStandardMaterial({
        color: 0xe85446, transparent: true, opacity: 0.4, depthWrite: false, roughness: 0.5 }));
      object.matrixAutoUpdate = false;
      object.matrix.fromArray(c.matrix);
      view.scene.add(object);
      view.colliders.push(object);
    }
}

// The camera fitted once, to the first frame drawn.
function fit(bounds) {
  if (view.fitted) return;
  if (bounds.isEmpty()) bounds.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const centre = bounds.getCenter(new THREE.Vector3());
  const radius = Math.max(bounds.getSize(new THREE.Vector3()).length() / 2, 1e-6);
  const { camera, controls, sun } = view;
  camera.near = radius / 100;
  camera.far = radius * 100;
  camera.updateProjectionMatrix();
  camera.position.copy(centre).addScaledVector(new THREE.Vector3(0.64, 0.47, 0.76).normalize(), radius * 2.6);
  sun.position.copy(camera.position).add(new THREE.Vector3(radius, radius * 2, 0));
  controls.target.copy(centre);
  controls.update();
  view.fitted = true;
}

// ------------------------------------------------------------------ state

function drawBar(state) {
  const slider = document.getElementById('frame');
  slider.min = String(state.frames[0]);
  slider.max = String(state.frames[1]);
  if (document.activeElement !== slider) slider.value = String(state.frame);
  document.getElementById('frame-label').textContent = 'frame ' + state.frame;
  document.getElementById('eval').textContent = 'eval ' + Number(state.eval_ms).toFixed(2) + ' ms';
}

let shown = 0;
async function show(state) {
  if (state.version < shown) return;
  shown = state.version;
  const t0 = performance.now();
  drawPanels(state);
  drawBar(state);
  drawColliders(state);
  const t1 = performance.now();
  const bounds = await drawTargets(state);
  fit(bounds);
  const t2 = performance.now();
  draw();
  status.timings = { panel: t1 - t0, points: t2 - t1, draw: performance.now() - t2 };
  status.version = state.version;
  status.drawn++;
}

let refreshing = null, again = false;
async function refresh() {
  if (refreshing) {
    again = true;
    return refreshing;
  }
  refreshing = (async () => {
    do {
      again = false;
      try {
        await show(await api('/api/state'));
      } catch (e) {
        message(e.message);
      }
    } while (again);
    refreshing = null;
  })();
  return refreshing;
}

function listen() {
  const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
  events.addEventListener('state', (event) => {
    const { version } = JSON.parse(event.data);
    heard = Math.max(heard, version);
    if (!changing && version > shown) refresh();
  });
}

function wireBar() {
  const slider = document.getElementById('frame');
  slider.addEventListener('change', () => change('/api/frame', { frame: Number(slider.value) }));
  document.getElementById('ghost').addEventListener('change', () => { shown--; refresh(); });
  document.getElementById('colour').addEventListener('change', () => { shown--; refresh(); });
  const note = document.getElementById('files-note');
  document.getElementById('save').addEventListener('click', async () => {
    try { note.textContent = 'saved ' + (await api('/api/save', {})).saved; } catch (e) { note.textContent = e.message; }
  });
  document.getElementById('write').addEventListener('click', async () => {
    try { note.textContent = 'wrote ' + (await api('/api/write', {})).written.join(', '); } catch (e) { note.textContent = e.message; }
  });
}

window.addEventListener('DOMContentLoaded', async () => {
  try {
    const state = await api('/api/state');
    setUpView(state);
    wireBar();
    await show(state);
    listen();
    status.ready = true;
  } catch (e) {
    status.error = e.message;
    message('The live page could not start: ' + e.message);
  }
});
