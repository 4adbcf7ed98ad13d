// The bank's pages in a fresh Firefox ESR profile that has only what the
// packages installed: the extension comes from the policy file of the
// Firefox policy package (when WEBATM_POLICY=1), the bridge from the
// system's host manifest, the loopback permission from the same policy.
// No temporary add-on, no host manifest or grant in the profile; only the
// test's host names, its certificate and, for the unsigned test build, the
// signature check are the profile's own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {ADMITTED, FOREIGN, INSTALLED_XPI, startWorld} from './harness.mjs';

const artefacts = process.env.WEBATM_ARTEFACTS || path.join(process.cwd(), 'artefacts');
const withPolicy = process.env.WEBATM_POLICY === '1';
const shot = (name) => path.join(artefacts, `installed-firefox-${withPolicy ? 'policy' : 'no-policy'}-${name}.png`);
let world;

async function openPage(file, origin = ADMITTED) {
  const page = await world.browser.newPage();
  await page.goto(origin + file);
  return page;
}

// The element once the extension gave it the plug-in's methods. Firefox
// installs the policy's add-on in the background after start, and content
// scripts go on only in documents loaded after that: reloaded until then.
async function waitReady(page) {
  const ready = () => page.evaluate(() => {
    try {
      return document.getElementById('WebATM').GetAPIVersion() === '1.0.2.6';
    } catch (e) {
      return false;
    }
  });
  for (let tries = 0; tries < 40; ++tries) {
    if (await ready()) return;
    await new Promise((resolve) => setTimeout(resolve, 500));
    if (!(await ready())) await page.reload();
  }
  assert.fail('the bank\'s page never got the plug-in');
}

before(async () => {
  fs.mkdirSync(artefacts, {recursive: true});
  world = await startWorld({browser: 'firefox', installed: true});
});

after(async () => {
  await world?.close();
});

describe(`Firefox from the packages, ${withPolicy ? 'with' : 'without'} the Firefox policy`, () => {
  if (withPolicy) {
    test('the synchronous calls run a card session with no prompt', async () => {
      const page = await openPage('/atm/index.html');
      await waitReady(page);
      await page.click('#start');
      await page.waitForFunction(() => document.getElementById('status').textContent !== 'working',
        {timeout: 30000});
      await page.screenshot({path: shot('bank-page'), fullPage: true});
      const log = await page.evaluate(() => sessionLog);
      const result = (name) => log.find((e) => e.call.startsWith(name + '('))?.result;
      assert.equal(await page.$eval('#status', (e) => e.textContent), 'done');
      assert.equal(result('ConnectCard'), 0);
      assert.match(result('GetCardStatus'), /^3B8A80/);
      assert.equal(result('VerifyPIN'), 0);
      const out = await page.evaluate(() => CardSessionAsync());
      assert.equal(out.GetSha1Val, 'A9993E364706816ABA3E25717850C26C9CD0D89D');
      await page.close();
    });

    test('the extension is the policy\'s, installed from the packed file', () => {
      const addons = JSON.parse(fs.readFileSync(path.join(world.dir, 'profile', 'extensions.json'), 'utf8')).addons;
      const policy = JSON.parse(fs.readFileSync('/etc/firefox/policies/policies.json', 'utf8')).policies;
      const [id] = Object.keys(policy.ExtensionSettings);
      const ours = addons.find((a) => a.id === id);
      assert.ok(ours, `add-on ${id} installed`);
      assert.equal(ours.active, true);
      assert.equal(ours.version, '1.0.2.6');
      assert.equal(ours.sourceURI, `file://${INSTALLED_XPI}`);
      assert.deepEqual(policy.LocalNetworkAccess, {SkipDomains: [new URL(ADMITTED).hostname]});
    });

    test('the policy admits the bank\'s pages to the loopback address, and no other', async () => {
      // A loopback server that counts what reaches it.
      let reached = 0;
      const server = http.createServer((req, res) => {
        reached += 1;
        res.writeHead(200, {'Access-Control-Allow-Origin': req.headers.origin || '*'}).end('{}');
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const url = `http://127.0.0.1:${server.address().port}/`;
      const probe = (u) => {
        const x = new XMLHttpRequest();
        x.open('POST', u, false);
        try {
          x.send('{}');
          return x.status;
        } catch (e) {
          return e.name;
        }
      };
      try {
        const bank = await openPage('/atm/plain.html');
        await waitReady(bank);
        assert.equal(await bank.evaluate(probe, url), 200);
        assert.equal(reached, 1);
        const foreign = await openPage('/atm/plain.html', FOREIGN);
        assert.equal(await foreign.evaluate(() => typeof document.getElementById('WebATM').GetAPIVersion), 'undefined');
        assert.equal(await foreign.evaluate(probe, url), 'NetworkError');
        assert.equal(reached, 1, 'the foreign page\'s request never reached the loopback address');
        await bank.close();
        await foreign.close();
      } finally {
        server.close();
      }
    });
  } else {
    test('the page gets no plug-in: only the policy brings the extension into Firefox', async () => {
      const page = await openPage('/atm/index.html');
      await new Promise((resolve) => setTimeout(resolve, 3000));
      assert.equal(await page.evaluate(() => typeof document.getElementById('WebATM').GetAPIVersion), 'undefined');
      await page.close();
    });
  }
});
