// The main demo: the bank's page in headless Chromium, its plug-in object
// given by the extension, the real module hosted by the bridge, the virtual
// card in a private pcscd. Prints each call and its result and saves
// screenshots of the page before and after the card session.
import fs from 'node:fs';
import path from 'node:path';
import {ADMITTED, startWorld} from '../../tests/browser/harness.mjs';

const out = process.env.WEBATM_ARTEFACTS || path.resolve('demo-screenshots');
fs.mkdirSync(out, {recursive: true});
const world = await startWorld();
let failed = false;
try {
  const page = await world.browser.newPage();
  await page.setViewport({width: 820, height: 640});
  const url = ADMITTED + '/atm/index.html';
  console.log(`page:     ${url} (headless Chromium, served over https)`);
  console.log(`readers:  ${world.stack.readers.join(', ')} (private pcscd, virtual bank card)`);
  await page.goto(url);
  await page.waitForFunction(() => {
    try { return document.getElementById('WebATM').GetAPIVersion() !== ''; } catch (e) { return false; }
  }, {timeout: 15000, polling: 50});
  await page.screenshot({path: path.join(out, 'bank-page-before.png')});
  console.log(`bridge:   loopback service on 127.0.0.1:${world.bridgePort()}\n`);

  console.log('synchronous calls, as the plug-in\'s pages make them:');
  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'done', {timeout: 30000});
  for (const e of await page.evaluate(() => sessionLog)) console.log(`  ${e.call.padEnd(40)} -> ${JSON.stringify(e.result)}`);
  await page.screenshot({path: path.join(out, 'bank-page-after.png'), fullPage: true});

  console.log('\nthe same calls through the Promise form (element.webatm):');
  const r = await page.evaluate(() => CardSessionAsync());
  for (const [k, v] of Object.entries(r)) console.log(`  ${k.padEnd(40)} -> ${JSON.stringify(v)}`);

  const foreign = await world.browser.newPage();
  await foreign.goto('https://other.test.example/atm/plain.html');
  const t = await foreign.evaluate(() => typeof document.getElementById('WebATM').GetAPIVersion);
  console.log(`\na page of another origin: the element's GetAPIVersion is ${t}`);
  console.log(`\nscreenshots: ${path.join(out, 'bank-page-before.png')}, ${path.join(out, 'bank-page-after.png')}`);
} catch (e) {
  failed = true;
  console.error(`browser demo: ${e.message}`);
} finally {
  await world.close();
  const log = world.bridgeLog();
  if (/browser accounting/.test(log)) {
    failed = true;
    console.error(log);
  }
}
process.exit(failed ? 1 : 0);
