// Copies the player's synthesizer from node_modules (installed by npm ci
// from web/package-lock.json) into the built site, with its licence, and
// points each module's import of the next package at that package's copy,
// since a browser cannot resolve a bare package name:
//   node web/vendor.mjs NODE_MODULES SITE/vendor
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [modules, out] = process.argv.slice(2);
// Each package: the files the page loads, each with the packages it imports.
const PACKAGES = [
  { name: 'spessasynth_lib', files: [['dist/index.js', 'spessasynth_core'], ['dist/spessasynth_processor.min.js']] },
  { name: 'spessasynth_core', files: [['dist/index.js', 'stb-vorbis']] },
  { name: 'stb-vorbis', files: [['dist/index.js']] },
];

for (const { name, files } of PACKAGES) {
  const dir = join(out, name);
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(modules, name, 'LICENSE'), join(dir, 'LICENSE'));
  for (const [file, ...imports] of files) {
    let text = readFileSync(join(modules, name, file), 'utf8');
    for (const bare of imports) {
      const from = `from "${bare}"`;
      if (!text.includes(from)) throw new Error(`${name}/${file} no longer imports ${bare}: check the copy`);
      text = text.replaceAll(from, `from "../${bare}/index.js"`);
    }
    const left = /\bfrom\s*["'](?![./])([^"']+)["']/.exec(text);
    if (left) throw new Error(`${name}/${file} imports ${left[1]}, which is not copied`);
    writeFileSync(join(dir, file.replace(/^dist\//, '')), text);
  }
}
