// The page developer's kit: a folder of pages served at the deployment's
// admitted origin over https (a certificate made for the run), the bank's
// side under /bank/ (tests/browser/bank.mjs), the virtual card on a private
// PC/SC stack (in a plain reader, or in a PIN-pad reader), the bridge, and Chromium with
// the extension: its own window where there is a display, headless (the
// dialog on an Xvfb of its own) where there is none. One key a line on
// standard input steers the card; each answer is one line.
//   node tools/demo/devkit.mjs PAGE_DIR [PAGE]
import path from 'node:path';
import readline from 'node:readline';
import {ADMITTED, startWorld} from '../../tests/browser/harness.mjs';
import {Bank} from '../../tests/browser/bank.mjs';
import {startXvfb} from '../../tests/browser/xvfb.mjs';

const pages = path.resolve(process.argv[2] || 'docs/examples');
const start = process.argv[3] || 'first-page/index.html';
const headed = !!process.env.DISPLAY;
let xvfb = null;
const display = headed ? process.env.DISPLAY : (xvfb = await startXvfb()).display;
let world = null;
let page = null;
let pinpad = false;  // the card in the PIN-pad reader instead of the plain one
const reader = () => world.stack.readers[0];

// The whole set, with the card in the plain reader or in the PIN-pad reader;
// the browser reopens the page it showed.
async function open(url) {
  world = await startWorld({
    browser: 'chromium', pinpad, pages, headed, display,
    bank: (stack) => new Bank({tool: process.env.WEBATM_BANK_TOOL, deployment: process.env.WEBATM_DEPLOYMENT, stack}),
  });
  page = await world.browser.newPage();
  await page.goto(url);
  console.log(`card     ${world.stack.readers.join(', ')}; the card in ${reader()}`);
  console.log(`browser  ${page.url()} (${headed ? 'on this display' : `headless, the dialog on Xvfb ${display}`})`);
  console.log(`devtools ${world.browser.wsEndpoint()}`);
}

// Ends the set; false when the bridge reported a fault of the module.
let clean = true;
async function closeWorld() {
  const log = world.bridgeLog();
  await world.close();
  if (/browser accounting|AddressSanitizer|LeakSanitizer|runtime error/.test(log)) {
    console.error(log);
    clean = false;
  }
}

console.log(`serving  ${pages} at ${ADMITTED}/ over https (a certificate made for this run)`);
console.log(`bank     ${ADMITTED}/bank/: login, transfer and check, played with webatm-bank`);
console.log('test     the card: PIN 123456 (3 tries), issuer TESTBANK, accounts 0012345678901234');
console.log('         0098765432109876 0055500011122233 (tests/vcard/profiles/t1_bank.card); in the PIN-pad');
console.log('         reader its keypad twin (t1_keypad.card): the page passes an empty PIN, the keypad 123456');
console.log(`         the Chromium profile grants ${ADMITTED} the loopback permission`);
await open(`${ADMITTED}/${start}`);
console.log('keys     o pull the card out, i put it back, p the PIN-pad reader instead (and back; the browser');
console.log('         starts again), b block the PIN, l the card\'s log since the last l, q quit');

async function act(key) {
  switch (key) {
    case 'o': await world.stack.pullOut(0); return `card out of ${reader()}`;
    case 'i': await world.stack.putBack(0); return `card in ${reader()}`;
    case 'p': {
      const url = page.url();
      await closeWorld();
      pinpad = !pinpad;
      await open(url);
      return `card in ${reader()}${pinpad ? ' (PIN-pad reader)' : ''}`;
    }
    case 'b': await world.stack.block(0); return `PIN of the card in ${reader()} blocked (no tries left)`;
    case 'l': {
      const lines = await world.stack.log(0);
      return lines.length ? lines.join('\n') : '| (nothing since the last l)';
    }
    default: return 'keys: o i p b l q';
  }
}

const keys = readline.createInterface({input: process.stdin});
for await (const l of keys) {
  const key = l.trim();
  if (key === 'q') break;
  if (!key) continue;
  try {
    console.log(await act(key));
  } catch (e) {
    console.log(`devkit: ${e.message}`);
  }
}
await closeWorld();
xvfb?.stop();
console.log('devkit: stopped');
process.exit(clean ? 0 : 1);
