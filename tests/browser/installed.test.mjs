// The bank's pages in a fresh Chromium profile that has only what the
// packages installed: the extension comes from the external-extension file
// and the packed extension, the bridge from the system's host manifest, the
// loopback permission from the managed policy (when WEBATM_POLICY=1) or
// from nowhere. Nothing is loaded or granted on the command line.
// WEBATM_PROFILE keeps the profile; WEBATM_REMOVED=1 opens it again once the
// packages are gone (the extension's id in WEBATM_EXTENSION_ID).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {ADMITTED, FOREIGN, OTHER_PORT, startWorld} from './harness.mjs';

const artefacts = process.env.WEBATM_ARTEFACTS || path.join(process.cwd(), 'artefacts');
const withPolicy = process.env.WEBATM_POLICY === '1';
const removed = process.env.WEBATM_REMOVED === '1';
const shot = (name) => path.join(artefacts, `installed-${withPolicy ? 'policy' : 'no-policy'}-${name}.png`);
let world;

// The page's element, once the extension gave it the Promise form (which
// travels over native messaging and needs no loopback permission).
async function openPage(file, origin = ADMITTED) {
  const page = await world.browser.newPage();
  await page.goto(origin + file);
  if (origin === ADMITTED) {
    await page.waitForFunction(async () => {
      const atm = document.getElementById('WebATM').webatm;
      try {
        return atm !== undefined && (await atm.GetAPIVersion()) === '1.0.2.6';
      } catch (e) {
        return false;
      }
    }, {timeout: 15000, polling: 100});
  }
  return page;
}

before(async () => {
  fs.mkdirSync(artefacts, {recursive: true});
  world = await startWorld({installed: true, card: !removed, profileDir: process.env.WEBATM_PROFILE || null});
  if (removed) return;
  // The browser installs external extensions in the background after start.
  const worker = await world.browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${world.extensionId}/`),
    {timeout: 30000});
  assert.ok(worker);
});

// The extensions of the profile, as the browser lists them.
async function installedExtensions() {
  const page = await world.browser.newPage();
  await page.goto('chrome://extensions-internals');
  const all = JSON.parse(await page.evaluate(() => document.body.innerText));
  await page.close();
  return all;
}

if (removed) {
  describe('after the packages were removed', () => {
    test('the browser uninstalls the extension from the profile at its next start', async () => {
      const id = process.env.WEBATM_EXTENSION_ID;
      assert.match(id, /^[a-p]{32}$/);
      // The browser checks its external extensions in the background after start.
      let listed = true;
      for (let i = 0; i < 40 && listed; ++i) {
        listed = (await installedExtensions()).some((e) => e.id === id);
        if (listed) await new Promise((resolve) => setTimeout(resolve, 250));
      }
      assert.equal(listed, false, `extension ${id} still installed`);
    });
  });
}

after(async () => {
  await world?.close();
});

if (!removed) describe(`from the packages, ${withPolicy ? 'with' : 'without'} the loopback policy`, () => {
  test('the extension is installed from the packed file, as an external extension', async () => {
    const ours = (await installedExtensions()).find((e) => e.id === world.extensionId);
    assert.ok(ours, `extension ${world.extensionId} installed`);
    assert.equal(ours.location, 'EXTERNAL_PREF');
    assert.equal(ours.version, '1.0.2.6');
    assert.deepEqual(ours.disable_reasons, []);
  });

  test('the Promise form runs a card session on the virtual card', async () => {
    const page = await openPage('/atm/index.html');
    const out = await page.evaluate(() => CardSessionAsync());
    assert.equal(out.ListReaders, 0);
    assert.equal(out.reader, world.stack.readers[0]);
    assert.equal(out.ConnectCard, 0);
    assert.match(out.GetCardStatus, /^3B8A80/);
    assert.equal(out.GetSha1Val, 'A9993E364706816ABA3E25717850C26C9CD0D89D');
    assert.equal(out.DisconnectCard, 0);
    await page.close();
  });

  if (withPolicy) {
    test('the synchronous calls run a card session with no prompt', async () => {
      const page = await openPage('/atm/index.html');
      await page.click('#start');
      await page.waitForFunction(() => document.getElementById('status').textContent !== 'working',
        {timeout: 30000});
      await page.screenshot({path: shot('bank-page'), fullPage: true});
      const log = await page.evaluate(() => sessionLog);
      const result = (name) => log.find((e) => e.call.startsWith(name + '('))?.result;
      assert.equal(await page.$eval('#status', (e) => e.textContent), 'done');
      assert.equal(result('GetAPIVersion'), '1.0.2.6');
      assert.equal(result('ConnectCard'), 0);
      assert.match(result('GetCardStatus'), /^3B8A80/);
      assert.equal(result('VerifyPIN'), 0);
      await page.close();
    });

    test('the browser shows the policy, and the bank\'s origins only', async () => {
      const page = await world.browser.newPage();
      await page.setViewport({width: 1100, height: 700});
      await page.goto('chrome://policy');
      // The page draws its rows in shadow roots; text selectors look inside.
      await page.waitForSelector('::-p-text(LoopbackNetworkAllowedForUrls)', {timeout: 15000});
      await page.waitForSelector(`::-p-text(${ADMITTED})`, {timeout: 15000});
      await page.screenshot({path: shot('chrome-policy'), fullPage: true});
      await page.goto('chrome://management');
      await page.waitForSelector('::-p-text(managed by)', {timeout: 15000});
      await page.screenshot({path: shot('chrome-management')});
      await page.close();
      const policy = JSON.parse(fs.readFileSync('/etc/chromium/policies/managed/lumo-webatm.json', 'utf8'));
      assert.deepEqual(policy.LoopbackNetworkAllowedForUrls, [ADMITTED]);
      assert.deepEqual(policy.LocalNetworkAccessAllowedForUrls, [ADMITTED]);
    });
  } else {
    test('a synchronous call fails: the loopback permission is not granted', async () => {
      const page = await openPage('/atm/index.html');
      const thrown = await page.evaluate(() => {
        try {
          return 'answered ' + document.getElementById('WebATM').GetAPIVersion();
        } catch (e) {
          return e.message;
        }
      });
      await page.screenshot({path: shot('bank-page')});
      // The message names the permission and the site.
      assert.match(thrown, /^WebATM plug-in: .*"Apps on device"/);
      assert.ok(thrown.includes(ADMITTED), thrown);
      await page.close();
    });
  }

  test('another origin, and the admitted host on another port, get no plug-in', async () => {
    for (const origin of [FOREIGN, OTHER_PORT]) {
      const page = await openPage('/atm/plain.html', origin);
      const r = await page.evaluate(() => {
        const obj = document.getElementById('WebATM');
        return {method: typeof obj.GetAPIVersion, promise: typeof obj.webatm, pluginobj: typeof window.pluginobj};
      });
      assert.deepEqual(r, {method: 'undefined', promise: 'undefined', pluginobj: 'undefined'}, origin);
      await page.close();
    }
  });
});
