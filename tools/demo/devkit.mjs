// The page developer's kit: a folder of pages served at the deployment's
// admitted origin over https (a certificate made for the run), the bank's
// side under /bank/ (tests/browser/bank.mjs), the virtual card on a private
// PC/SC stack with a second reader beside it, the bridge, and Chromium with
// the extension (its own window where there is a display). Keys on standard
// input steer the card.
import path from 'node:path';
import readline from 'node:readline';
import {ADMITTED, startWorld} from '../../tests/browser/harness.mjs';
import {Bank} from '../../tests/browser/bank.mjs';

const pages = path.resolve(process.argv[2] || 'docs/examples');
const headed = !!process.env.DISPLAY;
const world = await startWorld({
  browser: 'chromium', pages, headed, display: process.env.DISPLAY || null,
  bank: (stack) => new Bank({tool: process.env.WEBATM_BANK_TOOL, deployment: process.env.WEBATM_DEPLOYMENT, stack}),
});
const readers = world.stack.readers;
const plain = 0;
const pinpad = 1;  // the second reader (the T=0 card)
let current = plain;
console.log(`serving  ${pages} at ${ADMITTED}/ (the bank's side at ${ADMITTED}/bank/)`);
console.log(`card     ${readers[plain]}: PIN 123456, 3 tries, issuer TESTBANK,`);
console.log('         accounts 0012345678901234 0098765432109876 0055500011122233 (tests/vcard/profiles/t1_bank.card)');
console.log(`         ${readers[pinpad]}: the T=0 card (t0_bank.card, PIN 123456)`);
console.log('         this profile grants the page the loopback permission');
const page = await world.browser.newPage();
await page.goto(`${ADMITTED}/${process.argv[3] || 'first-page/index.html'}`);
console.log(`browser  ${page.url()} (${headed ? 'on this display' : 'headless: no display'})`);
console.log('keys     o pull the card out, i put it back, p switch to the second reader and back,');
console.log('         b block the PIN, l the card\'s log, q quit');
const keys = readline.createInterface({input: process.stdin});
const act = async (key) => {
  try {
    if (key === 'o') await world.stack.pullOut(current), console.log(`card out of ${readers[current]}`);
    else if (key === 'i') await world.stack.putBack(current), console.log(`card in ${readers[current]}`);
    else if (key === 'p') {
      current = current === plain ? pinpad : plain;
      console.log(`keys now act on ${readers[current]}; the page picks it in its reader list`);
    } else if (key === 'b') await world.stack.block(current), console.log('PIN blocked: no tries left');
    else if (key === 'l') for (const l of await world.stack.log(current)) console.log(l);
    else if (key === 'q') return false;
    else if (key) console.log('keys: o i p b l q');
  } catch (e) {
    console.log(`devkit: ${e.message}`);
  }
  return true;
};
for await (const l of keys) if (!(await act(l.trim()))) break;
await world.close();
process.exit(0);
