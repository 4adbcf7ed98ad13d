// The page's side of the bridge under attack and at the page's first line,
// in the browser: a page that plants traps for its secret gets none and its
// calls work; calls from the first inline script, DOMContentLoaded and load
// succeed load after load from the browser's first page on, also with the
// machine's CPUs busy.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {after, before, test} from 'node:test';
import {ADMITTED, startWorld} from './harness.mjs';

const LOADS = Number(process.env.WEBATM_FRESH_LOADS || 300);
let world;

// The browser's first page is the first of the loads (the test that comes
// first): it starts the card service.
before(async () => {
  world = await startWorld({card: false});
});

after(async () => {
  await world?.close();
  const log = world?.bridgeLog() || '';
  assert.doesNotMatch(log, /browser accounting|AddressSanitizer|LeakSanitizer|runtime error/, log);
});

// Busy loops on n CPUs until stopped.
function busy(n) {
  const children = [];
  for (let i = 0; i < n; ++i) children.push(spawn(process.execPath, ['-e', 'for (;;) {}'], {stdio: 'ignore'}));
  return () => { for (const c of children) c.kill('SIGKILL'); };
}

async function freshLoads(label) {
  const page = await world.browser.newPage();
  const failures = [];
  for (let i = 0; i < LOADS; ++i) {
    await page.goto(`${ADMITTED}/attack/early.html?load=${i}`);
    await page.waitForFunction(() => window.outcomes && window.outcomes.length === 3, {timeout: 15000});
    for (const [when, result] of await page.evaluate(() => window.outcomes)) {
      if (result !== '1.0.2.6') failures.push(`load ${i}, ${when}: ${result}`);
    }
  }
  await page.close();
  console.log(`${label}: ${LOADS} loads, ${failures.length} failed calls`);
  return failures;
}

test('calls from the first inline script, DOMContentLoaded and load succeed on every load', async () => {
  assert.deepEqual(await freshLoads('idle machine'), []);
  const stop = busy(8);
  try {
    assert.deepEqual(await freshLoads('8 CPUs busy'), []);
  } finally {
    stop();
  }
});

test('a page that sets traps for its secret catches none, and its calls work', async () => {
  const page = await world.browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => errors.push(m.text()));
  await page.goto(ADMITTED + '/attack/hostile.html');
  await page.waitForFunction(() => window.asyncOutcome !== undefined, {timeout: 15000}).catch((e) => {
    throw new Error(`${e.message}: ${errors.join('; ')}`);
  });
  const r = await page.evaluate(async () => ({
    outcomes: window.outcomes, async: await window.asyncOutcome, leaks: window.leaks, seen: window.seen,
  }));
  assert.deepEqual(r.leaks, [], 'no trap saw 64 hex digits');
  assert.ok(r.seen > 0, 'the traps were sprung');
  assert.deepEqual(r.outcomes, {sync: 'A9993E364706816ABA3E25717850C26C9CD0D89D', pluginobj: '1.0.2.6'});
  assert.equal(r.async, 'A9993E364706816ABA3E25717850C26C9CD0D89D');
  await page.close();
});
