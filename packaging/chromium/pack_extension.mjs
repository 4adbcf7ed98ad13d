// Packs the extension's folder into a CRX3 file signed with the extension
// key, checks that the browser will give it the id the host manifest allows,
// and writes the update manifest that a bank publishes at its update URL.
//   node pack_extension.mjs NODE_MODULES EXTENSION_DIR KEY_PEM ID OUT_CRX [OUT_XML CODEBASE]
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

const [modules, dir, keyFile, id, out, xml, codebase] = process.argv.slice(2);
if (!out) {
  console.error('usage: pack_extension.mjs NODE_MODULES EXTENSION_DIR KEY_PEM ID OUT_CRX [OUT_XML CODEBASE]');
  process.exit(2);
}
const ChromeExtension = createRequire(path.join(modules, 'x.js'))('crx');
const crx = new ChromeExtension({privateKey: fs.readFileSync(keyFile), codebase, version: 3});
await crx.load(path.resolve(dir));
const packed = await crx.pack();
const packedId = crx.generateAppId();
if (packedId !== id) {
  console.error(`pack_extension: the key gives the id ${packedId}, the host manifest allows ${id}`);
  process.exit(1);
}
fs.writeFileSync(out + '.tmp', packed);
fs.renameSync(out + '.tmp', out);
if (xml) fs.writeFileSync(xml, crx.generateUpdateXML());
