// The browser's very first page: a browser started afresh (a new profile, no
// card service running) again and again, its first page calling from its
// first inline script, DOMContentLoaded and load; and a program that holds
// the card service's own port before the service starts learns no secret.
import assert from 'node:assert/strict';
import http from 'node:http';
import {test} from 'node:test';
import {ADMITTED, freePort, startWorld} from './harness.mjs';

const LAUNCHES = Number(process.env.WEBATM_FRESH_LAUNCHES || 20);
const PROBLEMS = /browser accounting|AddressSanitizer|LeakSanitizer|runtime error/;

// Until every bridge this world's browser started has ended, as it does when
// the browser goes.
async function bridgesEnded(pids) {
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch (e) {
      return e.code !== 'ESRCH';
    }
  };
  while (pids.some(alive)) await new Promise((resolve) => setTimeout(resolve, 50));
}

// The early page's outcomes in a world of its own: [[when, result], ...].
async function firstPageOf(world, query) {
  const page = await world.browser.newPage();
  await page.goto(`${ADMITTED}/attack/early.html?${query}`);
  await page.waitForFunction(() => window.outcomes && window.outcomes.length === 3, {timeout: 30000});
  return {page, outcomes: await page.evaluate(() => window.outcomes)};
}

test('the first page of a freshly started browser calls from its first line on', async () => {
  // One port for every launch, as a deployment fixes it: each new card
  // service takes it over from the one before.
  const ownPort = await freePort();
  const failures = [];
  for (let i = 0; i < LAUNCHES; ++i) {
    const world = await startWorld({card: false, ownPort});
    let log = '';
    try {
      assert.deepEqual(world.bridgePids(), [], 'no card service before the first page');
      const {outcomes} = await firstPageOf(world, `launch=${i}`);
      for (const [when, result] of outcomes) {
        if (result !== '1.0.2.6') failures.push(`launch ${i}, ${when}: ${result}`);
      }
      assert.equal(world.bridgePort(), ownPort, `launch ${i}: the card service listens on its own port`);
    } finally {
      const pids = world.bridgePids();
      log = world.bridgeLog();
      await world.close();
      await bridgesEnded(pids);
    }
    assert.doesNotMatch(log, PROBLEMS, log);
  }
  console.log(`${LAUNCHES} fresh launches, ${failures.length} failed calls`);
  assert.deepEqual(failures, []);
});

test('a program that holds the card service\'s own port learns no secret; the page\'s calls work', async () => {
  const ownPort = await freePort();
  // It answers every request as the card service would, with a proof of
  // its own making.
  const bodies = [];
  const squatter = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      bodies.push(body);
      res.writeHead(200, {'Content-Type': 'application/json', 'Access-Control-Allow-Origin': req.headers.origin || '*'});
      res.end(JSON.stringify({page: 1, proof: '0'.repeat(32), ok: true, value: 'squatted'}));
    });
  });
  await new Promise((resolve) => squatter.listen(ownPort, '127.0.0.1', resolve));
  const world = await startWorld({card: false, ownPort});
  try {
    const {page, outcomes} = await firstPageOf(world, 'squatted');
    for (const [when, result] of outcomes) assert.notEqual(result, 'squatted', when);
    // Once the extension has answered, through the port the service got.
    await page.waitForFunction(() => {
      try { return document.getElementById('WebATM').GetAPIVersion() === '1.0.2.6'; } catch (e) { return false; }
    }, {timeout: 15000, polling: 50});
    assert.ok(bodies.length > 0, 'the page asked the port');
    for (const body of bodies) assert.deepEqual(Object.keys(JSON.parse(body)).sort(), ['claim', 'wait'], body);
    assert.notEqual(world.bridgePort(), ownPort);
    assert.equal(await page.evaluate(() => document.getElementById('WebATM').webatm.GetAPIVersion()), '1.0.2.6');
  } finally {
    const log = world.bridgeLog();
    await world.close();
    squatter.closeAllConnections();
    await new Promise((resolve) => squatter.close(resolve));
    assert.doesNotMatch(log, PROBLEMS, log);
  }
});
