// The bank's whole job in the browser: the first page of docs/examples
// served at the admitted origin, the extension and the bridge from the
// installed layout, the virtual card in a private pcscd, the bank's side
// played by webatm-bank. Lists the readers, logs in, authorises a transfer
// whose dialog the customer confirms after pulling the card out and putting
// it back, and a transfer the customer cancels. Prints every step and
// status by name; the screenshots go to WEBATM_ARTEFACTS.
//   WEBATM_SHOW=1   Chromium and the dialog on this display; the person
//                   clicks confirm (without it: headless Chromium, the
//                   dialog under Xvfb, the demo clicks)
//   WEBATM_BROWSER=firefox  headless Firefox ESR instead of Chromium
import {execFile, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {ADMITTED, BROWSER, BROWSER_TITLE, startWorld} from '../../tests/browser/harness.mjs';
import {Bank, TITLE} from '../../tests/browser/bank.mjs';
import {startXvfb} from '../../tests/browser/xvfb.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const out = process.env.WEBATM_ARTEFACTS || path.join(root, 'build/release/demo');
const customer = process.env.WEBATM_DIALOG_CUSTOMER;
const show = process.env.WEBATM_SHOW === '1';
fs.mkdirSync(out, {recursive: true});

// Status names from the reference's tables: the plug-in's own codes, and the
// generated one of the PC/SC codes and card status words (families as ranges).
const names = new Map([[0, 'kOk']]);
const families = [];
for (const m of fs.readFileSync(path.join(root, 'docs/script-api.md'), 'utf8')
  .matchAll(/^\| (-?\d+)(?: to (-?\d+))? \| 0x[0-9A-F]+(?: to 0x[0-9A-F]+)? \| `([^`]+)` \|/gm)) {
  if (m[2] === undefined) names.set(Number(m[1]), m[3]);
  else families.push({low: Number(m[1]), high: Number(m[2]), name: m[3]});
}
// Results that are counts, not statuses.
const COUNTS = new Set(['GetReaderNumber', 'GetEF1001TotalAccounts']);
function named(v, method = '') {
  if (typeof v !== 'number') return JSON.stringify(v);
  if (COUNTS.has(method)) return String(v);
  if (names.has(v)) return `${v} ${names.get(v)}`;
  const f = families.find((x) => v >= x.low && v <= x.high);
  if (f) return `${v} ${f.name} (x = ${(v - f.low).toString(16).toUpperCase()})`;
  return `${v} (0x${(v >>> 0).toString(16).toUpperCase()}, a status the module has no name for)`;
}

const shots = [];
let failures = 0;
function line(step, text) { console.log(`${step.padEnd(10)} ${text}`); }
function expect(ok, what) {
  if (!ok) {
    failures += 1;
    console.log(`           FAILED: ${what}`);
  }
}

const dialogEnv = (display) => ({...process.env, DISPLAY: display});
function dialog(display, ...args) {
  return execFileSync(customer, [TITLE, ...args], {env: dialogEnv(display), encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
}
// Until the dialog is on screen, or the page's call ended without one.
function dialogUp(display, pending) {
  const up = new Promise((resolve, reject) => execFile(customer, [TITLE, 'wait'], {env: dialogEnv(display)},
    (e, stdout, stderr) => (e ? reject(new Error(stderr.trim() || e.message)) : resolve())));
  const ended = pending.then((r) => {
    throw new Error(`the transfer ended before its dialog appeared: ${named(r.status)} ${r.error || ''}`);
  });
  return Promise.race([up, ended]);
}
function dialogShot(display, name) {
  const bmp = path.join(out, name + '.bmp');
  const png = path.join(out, name + '.png');
  dialog(display, 'shot', bmp);
  // Debian's Python, which has python3-pil (the build group installs it).
  execFileSync(fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3', ['-c', 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])', bmp, png]);
  fs.rmSync(bmp);
  shots.push(png);
}
async function pageShot(page, name) {
  const file = path.join(out, name + '.png');
  await page.screenshot({path: file, fullPage: true});
  shots.push(file);
}

let world;
let xvfb = null;
let page;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  const display = show ? process.env.DISPLAY : (xvfb = await startXvfb()).display;
  console.log(`demo: the ${BROWSER_TITLE} profile of this demo grants ${ADMITTED} the loopback permission`);
  console.log('      (the customer\'s "Allow" for devices on this computer, or the bank\'s policy, in real life)');
  world = await startWorld({
    browser: BROWSER, pages: path.join(root, 'docs/examples'), display, headed: show,
    bank: (stack) => new Bank({tool: process.env.WEBATM_BANK_TOOL, deployment: process.env.WEBATM_DEPLOYMENT, stack}),
  });
  line('stack', `private pcscd, virtual bank card in ${world.stack.readers[0]} (PIN 123456)`);
  line('dialog', show ? `on this display (${display})` : `on Xvfb ${display}`);
  page = await world.browser.newPage();
  if (!show) await page.setViewport({width: 900, height: 900});
  const url = `${ADMITTED}/first-page/index.html`;
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('service').textContent.startsWith('ready'),
    {timeout: 20000, polling: 100});
  line('page', `${url}: card service ${await page.$eval('#service', (e) => e.textContent)}`);
  line('bridge', `loopback service on 127.0.0.1:${world.bridgePort()}, module from ${process.env.WEBATM_BRIDGE}`);

  let seen = 0;
  const printCalls = async () => {
    const calls = await page.evaluate(() => calls);
    for (const c of calls.slice(seen)) console.log(`             ${c.call.padEnd(58)} -> ${named(c.result, c.call.slice(0, c.call.indexOf('(')))}`);
    seen = calls.length;
  };
  const printBank = (r) => {
    for (const c of r.bank?.checks || []) console.log(`             bank: ${c.what.padEnd(16)} ${c.ok ? 'ok' : 'WRONG'}  ${c.detail}`);
  };

  await pageShot(page, 'page-before');
  const readers = await page.evaluate(() => lastReaders);
  line('readers', `ListReaders ${named(readers.status)}: ${readers.readers.join(', ')}`);
  await printCalls();
  expect(readers.status === 0 && readers.readers[0] === world.stack.readers[0], 'the virtual reader listed');
  await page.type('#pin', '123456');
  const card = await page.evaluate(() => run(accounts));
  line('accounts', `ListEF1001Accounts ${named(card.status)}: issuer ${card.issuer}, accounts ${card.accounts.join(', ')}`);
  await printCalls();
  expect(card.status === 0 && card.accounts.length > 0, 'the card\'s accounts read');
  const pin = await page.evaluate(() => run(verifyPin));
  line('PIN', `VerifyPIN ${named(pin.status)}`);
  await printCalls();
  expect(pin.status === 0, 'the PIN verified');

  const login = await page.evaluate(() => run(login));
  line('login', `LoginAuthen ${named(login.status)}, SNUM ${login.answer.snum}; bank: ${login.bank.ok ? 'SNUM, TAC and acquirer data checked' : 'REFUSED'}`);
  await printCalls();
  printBank(login);
  expect(login.status === 0 && login.bank.ok, 'login checked by the bank');

  // The confirmed transfer: the page's call waits while the dialog is up.
  const pending = page.evaluate(() => run(transfer));
  pending.catch(() => {});
  await dialogUp(display, pending);
  line('transfer', 'the confirmation dialog is on screen');
  dialogShot(display, 'dialog');
  await world.stack.pullOut(0);
  line('card', 'pulled out of the reader');
  await sleep(500);
  await world.stack.putBack(0);
  line('card', 'put back');
  if (show) {
    line('confirm', 'click 確定 Confirm in the dialog');
    // The person may click as soon as the button is on, before the shot.
    try {
      dialog(display, 'wait-confirm');
      dialogShot(display, 'dialog-card-back');
    } catch {
      line('confirm', 'confirmed before the dialog could be shot with the card back');
    }
  } else {
    dialog(display, 'wait-confirm');
    dialogShot(display, 'dialog-card-back');
    dialog(display, 'click', 'confirm');
    line('confirm', 'clicked 確定 Confirm');
  }
  const confirmed = await Promise.race([pending, sleep(60000).then(() => {
    throw new Error('the dialog did not close within 60 s');
  })]);
  line('transfer', `WriteRecordWithSNUMTACProcEx3 ${named(confirmed.status)}, SNUM ${confirmed.answer.snum}; bank: ${confirmed.bank.ok ? 'SNUM, TAC and record checked' : 'REFUSED'}`);
  await printCalls();
  printBank(confirmed);
  expect(confirmed.status === 0 && confirmed.bank.ok && confirmed.bank.delivered, 'a confirmed transfer, checked by the bank');
  await pageShot(page, 'page-after-transfer');

  // The cancelled transfer: nothing is delivered.
  const cancelling = page.evaluate(() => run(transfer));
  cancelling.catch(() => {});
  await dialogUp(display, cancelling);
  dialog(display, 'click', 'cancel');
  line('cancel', 'clicked 取消 Cancel in the second transfer\'s dialog');
  const cancelled = await cancelling;
  line('transfer', `WriteRecordWithSNUMTACProcEx3 ${named(cancelled.status)}, SNUM "${cancelled.answer.snum}", TAC "${cancelled.answer.tac}"`);
  await printCalls();
  printBank(cancelled);
  expect(cancelled.status === 5123 && cancelled.bank.delivered === false, 'a cancelled transfer delivers nothing');
  await pageShot(page, 'page-after-cancel');
} catch (e) {
  failures += 1;
  console.error(`demo: ${e.stderr || e.message}`);
} finally {
  await world?.close();
  xvfb?.stop();
  const log = world?.bridgeLog() || '';
  if (/browser accounting|AddressSanitizer|LeakSanitizer|runtime error/.test(log)) {
    failures += 1;
    console.error(log);
  }
}
console.log('\nscreenshots:');
for (const s of shots) console.log(`  ${s}`);
console.log(failures === 0 ? 'demo: every step passed' : `demo: ${failures} step(s) failed`);
process.exit(failures === 0 ? 0 : 1);
