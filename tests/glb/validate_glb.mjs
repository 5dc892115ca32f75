// Validates glTF files with the Khronos glTF validator (npm gltf-validator, installed in
// viewer/ by .ci/setup-viewer.sh) and prints each report's messages; exits 1 when any file
// has an error or a warning, 0 otherwise.
//   node tests/glb/validate_glb.mjs FILE.glb...
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const viewerPackage = path.join(here, '..', '..', 'viewer', 'package.json');
let validator;
try {
  validator = createRequire(viewerPackage)('gltf-validator');
} catch (e) {
  console.error(`gltf-validator is not installed in viewer/node_modules (run .ci/setup-viewer.sh): ${e.message}`);
  process.exit(2);
}

let failed = false;
for (const file of process.argv.slice(2)) {
  const bytes = new Uint8Array(await readFile(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 100,
    externalResourceFunction: (uri) => readFile(path.join(path.dirname(file), decodeURIComponent(uri))).then((b) => new Uint8Array(b)),
  });
  const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
  console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ${numHints} hints`);
  for (const m of messages) console.log(`  [${['error', 'warning', 'info', 'hint'][m.severity]}] ${m.code} ${m.pointer || ''}: ${m.message}`);
  if (numErrors > 0 || numWarnings > 0) failed = true;
}
process.exit(failed ? 1 : 0);
