// The page of tenvik-run --viewer: plays the run's relaxed output frame by frame, with the
// input as a ghost that can be toggled, the colliders, a frame slider, play/pause and
// orbiting with the mouse. The run's data comes from tenvik-run.js (window.TENVIK_RUN),
// a classic script beside the page, so the folder works opened from disk.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

// What the page tells a test driving it: ready once the first frame is drawn, or error;
// frame is the index shown, frameNumber the run's frame number there.
const status = { ready: false, error: null, frameCount: 0, frame: 0, frameNumber: null, setFrame: null };
window.tenvikViewer = status;

function fail(message) {
  status.error = message;
  const box = document.getElementById('message');
  if (box) {
    box.textContent = message;
    box.hidden = false;
  }
}

// Base64 decoded by table: atob and a callback per byte take seconds on a large run.
const BASE64 = new Uint8Array(128);
for (let i = 0; i < 64; i++)
  BASE64['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.charCodeAt(i)] = i;
function decode(base64, Type) {
  let length = base64.length;
  while (length > 0 && base64.charCodeAt(length - 1) === 61) length--;  // '='
  const bytes = new Uint8Array(Math.floor((length * 3) / 4));
  let out = 0, i = 0;
  for (; i + 3 < length; i += 4) {
    const v = (BASE64[base64.charCodeAt(i)] << 18) | (BASE64[base64.charCodeAt(i + 1)] << 12) |
      (BASE64[base64.charCodeAt(i + 2)] << 6) | BASE64[base64.charCodeAt(i + 3)];
    bytes[out++] = v >> 16;
    bytes[out++] = (v >> 8) & 255;
    bytes[out++] = v & 255;
  }
  if (length - i >= 2) {
    const v = (BASE64[base64.charCodeAt(i)] << 18) | (BASE64[base64.charCodeAt(i + 1)] << 12) |
      (length - i >= 3 ? BASE64[base64.charCodeAt(i + 2)] << 6 : 0);
    bytes[out++] = v >> 16;
    if (length - i >= 3) bytes[out++] = (v >> 8) & 255;
  }
  return new Type(bytes.buffer, 0, Math.floor(out / Type.BYTES_PER_ELEMENT));
}

// Viridis at 1/8 steps, for the colour by distance moved (as the pictures use).
const RAMP = [
  [68, 1, 84], [71, 47, 125], [59, 82, 139], [44, 114, 142], [33, 145, 140],
  [39, 173, 129], [92, 200, 99], [170, 220, 50], [253, 231, 37],
];
function rampColor(t, out, at) {
  const x = Math.min(Math.max(t, 0), 1) * (RAMP.length - 1);
  const k = Math.min(RAMP.length - 2, Math.floor(x));
  const f = x - k;
  // The ramp is in sRGB; three.js shades vertex colours in linear light.
  for (let c = 0; c < 3; c++) out[at + c] = Math.pow((RAMP[k][c] + (RAMP[k + 1][c] - RAMP[k][c]) * f) / 255, 2.2);
}

function start(run) {
  const frameCount = run.frames.length;
  if (!frameCount) throw new Error('the run has no frames');
  const canvas = document.getElementById('view');
  // A large mesh is drawn without multisampling and with its input ghost off at first: in a
  // browser without a GPU (software WebGL) both together take seconds per picture.
  const large = run.targets.reduce((n, t) => n + t.count, 0) > 20000;
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: !large, preserveDrawingBuffer: true });
  } catch (e) {
    throw new Error('this browser cannot draw WebGL: ' + e.message);
  }
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xf4f5f8);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x8890a0, 1.6));
  const sun = new THREE.DirectionalLight(0xffffff, 1.6);
  scene.add(sun);

  const bounds = new THREE.Box3();
  const low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
  const targets = run.targets.map((t, ti) => {
    const inputs = run.frameData.map((f) => decode(f.input[ti], Float32Array));
    const outputs = run.frameData.map((f) => decode(f.output[ti], Float32Array));
    for (const frame of [...inputs, ...outputs])
      for (let i = 0; i + 2 < frame.length; i += 3) {
        const x = frame[i], y = frame[i + 1], z = frame[i + 2];
        if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) continue;
        if (x < low[0]) low[0] = x;
        if (x > high[0]) high[0] = x;
        if (y < low[1]) low[1] = y;
        if (y > high[1]) high[1] = y;
        if (z < low[2]) low[2] = z;
        if (z > high[2]) high[2] = z;
      }
    const index = t.triangles ? decode(t.triangles, Uint32Array) : null;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(t.count * 3), 3));
    geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(t.count * 3), 3));
    if (index) geometry.setIndex(new THREE.BufferAttribute(index, 1));
    const surface = index && index.length
      ? new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({
        vertexColors: true, side: THREE.DoubleSide, roughness: 0.7, metalness: 0.0 }))
      : new THREE.Points(geometry, new THREE.PointsMaterial({ vertexColors: true, size: 4, sizeAttenuation: false }));
    scene.add(surface);

    const ghostGeometry = new THREE.BufferGeometry();
    ghostGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(t.count * 3), 3));
    if (index) ghostGeometry.setIndex(new THREE.BufferAttribute(index, 1));
    const ghost = new THREE.Mesh(ghostGeometry, new THREE.MeshBasicMaterial({
      color: 0x404860, wireframe: true, transparent: true, opacity: 0.25, depthWrite: false }));
    scene.add(ghost);
    return { inputs, outputs, geometry, ghostGeometry, ghost, count: t.count };
  });

  const colliders = run.colliders.map((c, ci) => {
    const matrices = run.frameData.map((f) => f.matrices[ci]);
    let object;
    if (c.kind === 'ellipsoid') {
      object = new THREE.Mesh(new THREE.SphereGeometry(1, 48, 24), new THREE.MeshStandardMaterial({
        color: 0xe85446, transparent: true, opacity: 0.4, depthWrite: false, roughness: 0.5 }));
      object.matrixAutoUpdate = false;
      for (const m of matrices) {
        const box = new THREE.Box3(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
        bounds.union(box.applyMatrix4(new THREE.Matrix4().fromArray(m)));
      }
    } else {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(c.count * 3), 3));
      if (c.triangles) geometry.setIndex(new THREE.BufferAttribute(decode(c.triangles, Uint32Array), 1));
      object = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({
        color: 0x822896, wireframe: true, transparent: true, opacity: 0.6 }));
    }
    scene.add(object);
    const points = run.frameData.map((f) => (f.points[ci] ? decode(f.points[ci], Float32Array) : null));
    return { kind: c.kind, object, matrices, points };
  });

  if (low[0] <= high[0]) bounds.union(new THREE.Box3(new THREE.Vector3(...low), new THREE.Vector3(...high)));
  if (bounds.isEmpty()) bounds.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const centre = bounds.getCenter(new THREE.Vector3());
  const radius = Math.max(bounds.getSize(new THREE.Vector3()).length() / 2, 1e-6);
  const camera = new THREE.PerspectiveCamera(35, 1, radius / 100, radius * 100);
  const direction = new THREE.Vector3(0.64, 0.47, 0.76).normalize();
  camera.position.copy(centre).addScaledVector(direction, radius * 2.6);
  sun.position.copy(camera.position).add(new THREE.Vector3(radius, radius * 2, 0));
  const controls = new OrbitControls(camera, canvas);
  controls.target.copy(centre);
  controls.update();

  const slider = document.getElementById('frame');
  const label = document.getElementById('frame-label');
  const play = document.getElementById('play');
  const ghostToggle = document.getElementById('ghost');
  if (large) ghostToggle.checked = false;
  slider.max = String(frameCount - 1);
  const maxMove = run.maxMove > 0 ? run.maxMove : 1;
  document.getElementById('legend-max').textContent = String(Number(run.maxMove.toPrecision(3)));
  document.getElementById('targets').textContent = run.targets.map((t) => t.name).join(', ');
  if (run.preview) {
    const note = document.getElementById('preview');
    note.textContent = 'This page holds ' + run.preview + ' (the whole run would be too large to open quickly ' +
      'in a web browser); the OBJ files and caches hold every frame and point.';
    note.hidden = false;
  }

  function draw() {
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== Math.floor(width * renderer.getPixelRatio()) ||
        canvas.height !== Math.floor(height * renderer.getPixelRatio())) {
      renderer.setSize(width, height, false);
      camera.aspect = width / Math.max(height, 1);
      camera.updateProjectionMatrix();
    }
    renderer.render(scene, camera);
  }

  function setFrame(k) {
    k = Math.max(0, Math.min(frameCount - 1, Math.round(k)));
    status.frame = k;
    status.frameNumber = run.frames[k];
    slider.value = String(k);
    label.textContent = 'frame ' + run.frames[k];
    for (const t of targets) {
      const input = t.inputs[k], output = t.outputs[k];
      const position = t.geometry.attributes.position, color = t.geometry.attributes.color;
      position.array.set(output.subarray(0, position.array.length));
      for (let i = 0; i < t.count; i++) {
        const dx = output[3 * i] - input[3 * i], dy = output[3 * i + 1] - input[3 * i + 1], dz = output[3 * i + 2] - input[3 * i + 2];
        rampColor(Math.sqrt(dx * dx + dy * dy + dz * dz) / maxMove, color.array, 3 * i);
      }
      position.needsUpdate = true;
      color.needsUpdate = true;
      t.geometry.computeVertexNormals();
      t.geometry.computeBoundingSphere();
      const ghost = t.ghostGeometry.attributes.position;
      ghost.array.set(input.subarray(0, ghost.array.length));
      ghost.needsUpdate = true;
      t.ghostGeometry.computeBoundingSphere();
      t.ghost.visible = ghostToggle.checked;
    }
    for (const c of colliders) {
      if (c.kind === 'ellipsoid') {
        c.object.matrix.fromArray(c.matrices[k]);
        c.object.matrixWorldNeedsUpdate = true;
      } else if (c.points[k]) {
        const position = c.object.geometry.attributes.position;
        position.array.set(c.points[k].subarray(0, position.array.length));
        position.needsUpdate = true;
        c.object.geometry.computeBoundingSphere();
      }
    }
    draw();
  }

  let playing = false, last = 0;
  const frameTime = 1000 / (run.fps > 0 ? run.fps : 24);
  function tick(time) {
    if (playing && time - last >= frameTime) {
      last = time;
      setFrame((status.frame + 1) % frameCount);
    } else {
      draw();
    }
    requestAnimationFrame(tick);
  }
  play.addEventListener('click', () => {
    playing = !playing;
    play.textContent = playing ? 'pause' : 'play';
  });
  slider.addEventListener('input', () => setFrame(Number(slider.value)));
  ghostToggle.addEventListener('change', () => setFrame(status.frame));
  controls.addEventListener('change', draw);
  window.addEventListener('resize', draw);

  // index.html#frame=N opens at the run's frame N (in a preview, the nearest frame it holds).
  function frameFromHash() {
    const match = /(?:^#|&)frame=(-?\d+)/.exec(window.location.hash);
    if (!match) return null;
    const wanted = Number(match[1]);
    let best = 0;
    for (let k = 1; k < frameCount; k++)
      if (Math.abs(run.frames[k] - wanted) < Math.abs(run.frames[best] - wanted)) best = k;
    return best;
  }
  window.addEventListener('hashchange', () => {
    const k = frameFromHash();
    if (k !== null) status.setFrame(k);
  });

  status.frameCount = frameCount;
  status.preview = run.preview || null;
  status.setFrame = (k) => { playing = false; play.textContent = 'play'; setFrame(k); };
  setFrame(frameFromHash() ?? 0);
  requestAnimationFrame(tick);
  status.ready = true;
}

window.addEventListener('DOMContentLoaded', () => {
  try {
    if (!window.TENVIK_RUN) throw new Error('tenvik-run.js, the run\'s data beside this page, did not load');
    start(window.TENVIK_RUN);
  } catch (e) {
    fail('The viewer could not start: ' + e.message);
  }
});
