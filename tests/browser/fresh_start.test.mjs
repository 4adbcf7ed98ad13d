// The browser's very first page: a browser started afresh (a new profile, no
// card service running, and no cookie or a stale one) again and again, its
// first page calling from its first inline script, DOMContentLoaded and
// load; and a program that holds the card service's own port before the
// service starts learns no secret.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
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
async function firstPageOf(world, path) {
  const page = await world.browser.newPage();
  await page.goto(`${ADMITTED}${path}`);
  await page.waitForFunction(() => window.outcomes && window.outcomes.length === 3, {timeout: 30000});
  return {page, outcomes: await page.evaluate(() => window.outcomes)};
}

// The same early page under /bank/, its answer setting the site's cookie to
// name the port in ?stale= (the cookie a card service that has ended left).
const EARLY = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), 'pages/attack/early.html'));
const staleCookieSite = () => ({
  handle(req, res, url) {
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8',
      'Set-Cookie': `webatm-bridge-port=${Number(url.searchParams.get('stale'))}; Path=/; Secure; SameSite=Strict`});
    res.end(EARLY);
  },
});

// A program on a port that answers every request as the card service would,
// with a proof of its own making; it keeps what it was sent.
async function impostor(port) {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      bodies.push(body);
      res.writeHead(200, {'Content-Type': 'application/json', 'Access-Control-Allow-Origin': req.headers.origin || '*'});
      res.end(JSON.stringify({page: 1, proof: '0'.repeat(32), ok: true, value: 'squatted'}));
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    port,
    bodies,
    // Whether it was asked, and only ever for a claim.
    sawOnlyClaims() {
      return bodies.length > 0 && bodies.every((b) => {
        try { return Object.keys(JSON.parse(b)).sort().join() === 'claim,wait'; } catch (e) { return false; }
      });
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

test('the first page of a freshly started browser calls from its first line on', async () => {
  // One port for every launch, as a deployment fixes it: each new card
  // service takes it over from the one before.
  const ownPort = await freePort();
  const failures = [];
  for (let i = 0; i < LAUNCHES; ++i) {
    const world = await startWorld({card: false, ownPort, bank: staleCookieSite});
    // Every other launch, the site's cookie names the port of a card service
    // gone, which another program has taken since.
    const stale = i % 2 ? await impostor(await freePort()) : null;
    let log = '';
    try {
      assert.deepEqual(world.bridgePids(), [], 'no card service before the first page');
      const {outcomes} = await firstPageOf(world,
        stale ? `/bank/early.html?stale=${stale.port}&launch=${i}` : `/attack/early.html?launch=${i}`);
      for (const [when, result] of outcomes) {
        if (result !== '1.0.2.6') failures.push(`launch ${i}, ${when}: ${result}`);
      }
      assert.equal(world.bridgePort(), ownPort, `launch ${i}: the card service listens on its own port`);
      if (stale) assert.ok(stale.sawOnlyClaims(), `launch ${i}: ${stale.bodies.join('\n')}`);
    } finally {
      await stale?.close();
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
  const squatter = await impostor(ownPort);
  const world = await startWorld({card: false, ownPort});
  try {
    const {page, outcomes} = await firstPageOf(world, '/attack/early.html?squatted');
    for (const [when, result] of outcomes) assert.notEqual(result, 'squatted', when);
    // Once the extension has answered, through the port the service got.
    await page.waitForFunction(() => {
      try { return document.getElementById('WebATM').GetAPIVersion() === '1.0.2.6'; } catch (e) { return false; }
    }, {timeout: 15000, polling: 50});
    assert.ok(squatter.sawOnlyClaims(), squatter.bodies.join('\n'));
    assert.notEqual(world.bridgePort(), ownPort);
    assert.equal(await page.evaluate(() => document.getElementById('WebATM').webatm.GetAPIVersion()), '1.0.2.6');
  } finally {
    const log = world.bridgeLog();
    await world.close();
    await squatter.close();
    assert.doesNotMatch(log, PROBLEMS, log);
  }
});
