// The bank's pages in a headless browser (WEBATM_BROWSER: Chromium or
// Firefox ESR, the same cases in each): the extension gives the page's
// <object> the plug-in's methods, the bridge hosts the real module, the
// virtual card sits in a private pcscd.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {ADMITTED, BROWSER, FOREIGN, OTHER_PORT, moduleRegistration, startWorld} from './harness.mjs';

const artefacts = process.env.WEBATM_ARTEFACTS || path.join(process.cwd(), 'artefacts');
const MIME = 'application/mozilla-npLumoBWebATM-plugin';
let world;

// An admitted page whose plug-in object is ready for calls.
async function openPage(file = '/atm/index.html', origin = ADMITTED) {
  const page = await world.browser.newPage();
  await page.goto(origin + file);
  if (origin === ADMITTED) await waitReady(page);
  return page;
}

// The pixels of a part of the page as the browser drew it: RGB rows.
async function pixels(page, {x, y, width, height}) {
  const clip = {x: Math.round(x), y: Math.round(y), width, height};
  const png = await page.screenshot({clip, encoding: 'base64'});
  const data = await page.evaluate(async (png) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + png;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(0, 0, img.width, img.height).data);
  }, png);
  const rows = [];
  for (let r = 0; r < height; ++r) {
    rows.push([]);
    for (let c = 0; c < width; ++c) rows[r].push(data.slice((r * width + c) * 4, (r * width + c) * 4 + 3));
  }
  return rows;
}
const isBlack = (p) => Math.max(...p) < 64;
const isWhite = (p) => Math.min(...p) > 230;

async function waitReady(page) {
  await page.waitForFunction(() => {
    try {
      return document.getElementById('WebATM').GetAPIVersion() === '1.0.2.6';
    } catch (e) {
      return false;
    }
  }, {timeout: 15000, polling: 50});
}

// A request to the loopback service from another local program.
function post(port, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, method: 'POST', path: '/call', headers}, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function expectedCalls(log, name) {
  const entry = log.find((e) => e.call.startsWith(name + '('));
  assert.ok(entry, `${name} was called`);
  return entry.result;
}

before(async () => {
  fs.mkdirSync(artefacts, {recursive: true});
  world = await startWorld();
});

after(async () => {
  await world?.close();
  const log = world?.bridgeLog() || '';
  assert.doesNotMatch(log, /browser accounting|AddressSanitizer|LeakSanitizer|runtime error/, log);
});

describe('the demo bank page', () => {
  test('runs a card session with synchronous calls on the virtual card', async () => {
    const page = await openPage();
    await page.screenshot({path: path.join(artefacts, 'bank-page-before.png')});
    await page.click('#start');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'done', {timeout: 30000});
    await page.screenshot({path: path.join(artefacts, 'bank-page-after.png'), fullPage: true});
    const log = await page.evaluate(() => sessionLog);
    for (const e of log) console.log(`  ${e.call.padEnd(40)} -> ${e.result}`);
    assert.equal(expectedCalls(log, 'GetAPIVersion'), '1.0.2.6');
    assert.equal(expectedCalls(log, 'ListReaders'), 0);
    assert.equal(expectedCalls(log, 'GetReaderNumber'), world.stack.readers.length);
    assert.equal(expectedCalls(log, 'GetReaderName'), world.stack.readers[0]);
    assert.equal(expectedCalls(log, 'ConnectReader'), 0);
    assert.equal(expectedCalls(log, 'ConnectCard'), 0);
    assert.match(expectedCalls(log, 'GetCardStatus'), /^3B8A80/);
    assert.equal(expectedCalls(log, 'GetSha1Val'), 'A9993E364706816ABA3E25717850C26C9CD0D89D');
    assert.equal(expectedCalls(log, 'DisconnectCard'), 0);
    // The card's data and the customer's PIN, from the virtual card.
    assert.equal(expectedCalls(log, 'ListEF1001Accounts'), 0);
    assert.match(expectedCalls(log, 'GetEF1001Account'), /^\S+/);
    assert.equal(expectedCalls(log, 'GetIssuerBank'), 'TESTBANK');
    assert.match(expectedCalls(log, 'ReadCardSN'), /^\S+$/);
    assert.equal(expectedCalls(log, 'VerifyPIN'), 0);
    await page.close();
  });

  test('runs the same calls through the Promise form', async () => {
    const page = await openPage();
    const out = await page.evaluate(() => CardSessionAsync());
    assert.equal(out.ListReaders, 0);
    assert.equal(out.reader, world.stack.readers[0]);
    assert.equal(out.ConnectReader, 0);
    assert.equal(out.ConnectCard, 0);
    assert.match(out.GetCardStatus, /^3B8A80/);
    assert.equal(out.GetSha1Val, 'A9993E364706816ABA3E25717850C26C9CD0D89D');
    assert.equal(out.DisconnectCard, 0);
    // A name without an operation rejects, as the plug-in's exception.
    await assert.rejects(page.evaluate(() => document.getElementById('WebATM').webatm.AccountInquiryEx2()),
      /plug-in raised an exception/);
    await page.close();
  });

  test('every element and the window\'s pluginobj answer as the plug-in did', async () => {
    const page = await openPage('/atm/plain.html');
    const r = await page.evaluate(() => {
      const obj = document.getElementById('WebATM');
      const second = document.getElementById('second');
      obj.DesCrypto(0, 1, 16, '0123456789ABCDEFFEDCBA9876543210', '4E6F77206973207468652074696D6520');
      let thrown = '';
      try { obj.AccountInquiryEx2(); } catch (e) { thrown = e.message; }
      obj.expando = 5;
      return {
        first: obj.GetRespData(), second: second.GetRespData(), pluginobj: window.pluginobj.GetAPIVersion(),
        domStillWorks: obj.id + ':' + obj.tagName, isMethod: typeof obj.AnyName, thrown,
        inOperator: 'ConnectCard' in obj, expando: obj.expando, defaultValue: obj.GetReaderName(7),
      };
    });
    assert.match(r.first, /^[0-9A-F]{16,}$/);
    assert.equal(r.second, '', 'each element is its own instance');
    assert.equal(r.pluginobj, '1.0.2.6');
    assert.equal(r.domStillWorks, 'WebATM:OBJECT');
    assert.equal(r.isMethod, 'function');
    assert.match(r.thrown, /plug-in raised an exception/);
    assert.equal(r.inOperator, true);
    assert.equal(r.expando, 5, 'a property the plug-in does not take stays the page\'s');
    assert.equal(r.defaultValue, '');
    await page.close();
  });
});

describe('the element as the page sized it', () => {
  for (const file of ['/atm/hidden.html', '/atm/hidden-quirks.html']) test(`1 x 1, 0 x 0 and hidden elements show nothing and move nothing: ${file}`, async () => {
    const page = await openPage(file);
    await page.waitForFunction(() => document.readyState === 'complete');
    assert.equal(await page.evaluate(() => document.compatMode), file.includes('quirks') ? 'BackCompat' : 'CSS1Compat');
    const layout = () => page.evaluate(() => [...document.querySelectorAll('[data-probe]')].map((e) => {
      const r = e.getBoundingClientRect();
      return `${e.localName} ${r.x},${r.y} ${r.width}x${r.height}`;
    }));
    const sizes = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('object,embed')].map((o) => {
      const r = o.getBoundingClientRect();
      return [o.id, `${r.width}x${r.height}`];
    })));
    assert.deepEqual(sizes, {WebATM: '1x1', zero: '0x0', embedded: '1x1', fallback: '1x1', hidden: '0x0', none: '0x0'});
    await page.screenshot({path: path.join(artefacts, path.basename(file, '.html') + '-elements.png')});
    for (const id of ['WebATM', 'embedded', 'fallback']) {
      const r = await page.evaluate((id) => document.getElementById(id).getBoundingClientRect().toJSON(), id);
      const around = await pixels(page, {x: r.x - 1, y: r.y - 2, width: 4, height: 5});
      assert.ok(around.flat().every(isWhite), `nothing drawn at the 1 x 1 element ${id}`);
    }
    // The plug-in still answers from the hidden element.
    assert.equal(await page.evaluate(() => document.getElementById('WebATM').GetAPIVersion()), '1.0.2.6');
    const withElements = await layout();
    await page.evaluate(() => document.querySelectorAll('object,embed').forEach((o) => o.remove()));
    assert.deepEqual(withElements, await layout(), 'the same layout without the elements');
    await page.close();
  });

  test('a sized element shows the plug-in\'s frame and the user agent at its size', async () => {
    const page = await openPage();
    await page.waitForFunction(() => document.readyState === 'complete');
    // The page draws a 1-pixel grey border around a 300 x 40 element.
    const r = await page.evaluate(() => document.getElementById('WebATM').getBoundingClientRect().toJSON());
    assert.deepEqual([r.width, r.height], [302, 42]);
    const box = await pixels(page, {x: r.x + 1, y: r.y + 1, width: 300, height: 40});
    const rows = [box[0], box[39], box.map((row) => row[0]), box.map((row) => row[299])];
    assert.ok(rows.every((edge) => edge.every(isBlack)), 'a black frame around the element');
    assert.ok(box[2].slice(2, 298).every(isWhite), 'white inside the frame');
    assert.ok(box[20].slice(2, 298).some(isBlack), 'the user agent in the middle');
    await page.close();
    // Without a size of the page's, the size browsers gave a plug-in's element.
    const plain = await openPage('/atm/plain.html');
    const size = await plain.evaluate(() => {
      const r = document.getElementById('WebATM').getBoundingClientRect();
      return [r.width, r.height];
    });
    assert.deepEqual(size, [300, 150]);
    await plain.close();
  });
});

describe('plug-in detection', () => {
  test('navigator.plugins and navigator.mimeTypes list the plug-in as the module registers it', async () => {
    const expected = {...moduleRegistration(), filename: path.basename(process.env.WEBATM_MODULE)};
    const page = await openPage('/atm/hidden.html');
    const r = await page.evaluate((MIME) => {
      const m = navigator.mimeTypes[MIME];
      const p = m.enabledPlugin;
      const mimes = Array.from({length: navigator.mimeTypes.length}, (_, i) => navigator.mimeTypes.item(i));
      return {
        listed: {type: m.type, suffixes: m.suffixes, typeDescription: m.description,
          name: p.name, description: p.description, filename: p.filename},
        lookups: [navigator.plugins[p.name] === p, navigator.plugins.namedItem(p.name) === p,
          [...navigator.plugins].includes(p), navigator.mimeTypes.namedItem(MIME) === m, mimes.includes(m),
          p.length === 1, p[0] === m, p.item(0) === m, p[MIME] === m, p.namedItem(MIME) === m,
          m instanceof MimeType, p instanceof Plugin, navigator.plugins instanceof PluginArray],
        browsersOwn: !!navigator.mimeTypes['application/pdf'] && !!navigator.plugins['PDF Viewer'],
        firstInlineScript: window.detected,
      };
    }, MIME);
    assert.deepEqual(r.listed, expected);
    assert.ok(r.lookups.every(Boolean), JSON.stringify(r.lookups));
    assert.equal(r.browsersOwn, true, 'the browser\'s own entries stay');
    assert.equal(r.firstInlineScript, expected.name);
    await page.close();
  });
});

describe('pages and tabs', () => {
  test('two tabs have separate instances', async () => {
    const a = await openPage('/atm/plain.html');
    const b = await openPage('/atm/plain.html');
    await a.evaluate(() => document.getElementById('WebATM').GetSha1Val('00'));
    await a.evaluate(() => document.getElementById('WebATM').DesCrypto(0, 1, 16, '0123456789ABCDEFFEDCBA9876543210', '00'));
    assert.notEqual(await a.evaluate(() => document.getElementById('WebATM').GetRespData()), '');
    assert.equal(await b.evaluate(() => document.getElementById('WebATM').GetRespData()), '');
    await a.close();
    await b.close();
  });

  test('a tab closed during a call leaves the bridge serving the others', async () => {
    const pids = world.bridgePids();
    const a = await openPage('/atm/plain.html');
    await a.evaluate(() => {
      const atm = document.getElementById('WebATM').webatm;
      for (let i = 0; i < 50; ++i) atm.GetSha1Val('AB'.repeat(512));
    });
    await a.close();
    const b = await openPage('/atm/plain.html');
    assert.equal(await b.evaluate(() => document.getElementById('WebATM').GetAPIVersion()), '1.0.2.6');
    assert.deepEqual(world.bridgePids(), pids, 'the same bridge');
    await b.close();
  });
});

describe('refusals', () => {
  test('a page of another origin gets no plug-in and cannot reach the service', async () => {
    const port = world.bridgePort();
    assert.ok(port > 0);
    const refusals = () => (world.bridgeLog().match(/refused a loopback request/g) || []).length;
    const before = refusals();
    const page = await openPage('/atm/plain.html', FOREIGN);
    const r = await page.evaluate(async (port) => {
      const obj = document.getElementById('WebATM');
      const out = {method: typeof obj.GetAPIVersion, pluginobj: typeof window.pluginobj};
      const x = new XMLHttpRequest();
      x.open('POST', `http://127.0.0.1:${port}/call`, false);
      x.setRequestHeader('Content-Type', 'text/plain');
      try {
        x.send('{"page":1,"secret":"guess","element":0,"op":"invoke","name":"GetAPIVersion"}');
        out.xhr = x.status;
      } catch (e) {
        out.xhr = e.name;
      }
      return out;
    }, port);
    assert.equal(r.method, 'undefined');
    assert.equal(r.pluginobj, 'undefined');
    assert.equal(r.xhr, 'NetworkError', 'the browser\'s local network rules stop it');
    assert.equal(refusals(), before, 'the request never reached the bridge');
    await page.close();
  });

  test('pages of other origins, the admitted host on another port included, get nothing', async () => {
    for (const origin of [FOREIGN, OTHER_PORT]) {
      const page = await world.browser.newPage();
      await page.goto(origin + '/atm/plain.html');
      await page.waitForFunction(() => document.readyState === 'complete');
      const r = await page.evaluate((MIME) => {
        const obj = document.getElementById('WebATM');
        return {
          method: typeof obj.GetAPIVersion, promiseForm: typeof obj.webatm, pluginobj: typeof window.pluginobj,
          mimeType: typeof navigator.mimeTypes[MIME], listed: [...navigator.plugins].some((p) => /Lumo/.test(p.name)),
          children: obj.childNodes.length, sheets: document.adoptedStyleSheets.length,
        };
      }, MIME);
      assert.deepEqual(r, {method: 'undefined', promiseForm: 'undefined', pluginobj: 'undefined', mimeType: 'undefined',
        listed: false, children: 0, sheets: 0}, origin);
      await page.close();
    }
  });

  test('a refused call reads as refused on the admitted page, not as unreachable', async () => {
    const page = await openPage('/atm/plain.html');
    const r = await page.evaluate((port) => {
      const x = new XMLHttpRequest();
      x.open('POST', `http://127.0.0.1:${port}/call`, false);
      x.setRequestHeader('Content-Type', 'text/plain');
      try {
        x.send('{"page":1,"secret":"guess","element":0,"op":"invoke","name":"GetAPIVersion"}');
        return x.status;
      } catch (e) {
        return e.name;
      }
    }, world.bridgePort());
    assert.equal(r, 403);
    await page.close();
  });

  test('another local program is refused without the page\'s secret and Host', async () => {
    const port = world.bridgePort();
    const body = JSON.stringify({page: 1, element: 0, op: 'invoke', name: 'GetAPIVersion'});
    const cases = [
      ['no secret', {'Origin': ADMITTED}, body, 403],
      ['a guessed secret', {'Origin': ADMITTED}, JSON.stringify({...JSON.parse(body), secret: '00'.repeat(32)}), 403],
      ['a rebound host name', {'Host': `webatm.test.example:${port}`, 'Origin': ADMITTED}, body, 421],
      ['localhost', {'Host': `localhost:${port}`, 'Origin': ADMITTED}, body, 421],
    ];
    for (const [name, headers, b, status] of cases) assert.equal(await post(port, headers, b), status, name);
  });

  test('the bridge killed during a call: the page gets an error, the next page works', async () => {
    const page = await openPage('/atm/plain.html');
    const pending = page.evaluate(async () => {
      const atm = document.getElementById('WebATM').webatm;
      const calls = [];
      for (let i = 0; i < 200; ++i) calls.push(atm.GetSha1Val('CD'.repeat(512)));
      try {
        await Promise.all(calls);
        return 'all answered';
      } catch (e) {
        return e.message;
      }
    });
    const pids = world.bridgePids();
    process.kill(pids[pids.length - 1], 'SIGKILL');
    const asyncError = await pending;
    const syncError = await page.evaluate(() => {
      try {
        return document.getElementById('WebATM').GetAPIVersion();
      } catch (e) {
        return e.message;
      }
    });
    assert.match(syncError, /WebATM plug-in: /);
    assert.doesNotMatch(syncError, /allow/, 'a service gone is no missing permission');
    if (asyncError !== 'all answered') assert.match(asyncError, /WebATM plug-in: /);
    await page.close();
    const next = await openPage('/atm/plain.html');
    assert.equal(await next.evaluate(() => document.getElementById('WebATM').GetAPIVersion()), '1.0.2.6');
    assert.equal(world.bridgePids().length, pids.length + 1, 'a new bridge');
    await next.close();
  });
});

describe('without the permission to reach this computer', () => {
  let bare;
  before(async () => {
    bare = await startWorld({card: false, grant: false});
  });
  after(async () => {
    await bare?.close();
  });

  test('a synchronous call says which permission to allow for which site; the Promise form works', async () => {
    const page = await bare.browser.newPage();
    const told = new Promise((resolve) => page.on('console', (m) => {
      if (m.type() === 'error' && /WebATM plug-in/.test(m.text())) resolve(m.text());
    }));
    await page.goto(ADMITTED + '/atm/index.html');
    const r = await page.evaluate(async () => {
      const obj = document.getElementById('WebATM');
      let version;
      for (let i = 0; i < 300 && version === undefined; ++i) {
        try {
          version = await obj.webatm.GetAPIVersion();
        } catch (e) {
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      }
      const state = await navigator.permissions.query({name: 'loopback-network'}).then((s) => s.state, (e) => e.name);
      try {
        return {version, state, thrown: '', answer: obj.GetAPIVersion()};
      } catch (e) {
        return {version, state, thrown: e.message};
      }
    });
    assert.equal(r.version, '1.0.2.6');
    // The permission under the name the browser's site settings give it.
    const setting = {chromium: 'Apps on device', firefox: 'Device apps and services'}[BROWSER];
    assert.ok(r.thrown.startsWith('WebATM plug-in: ') && r.thrown.includes(`allow "${setting}" for ${ADMITTED} `),
      JSON.stringify(r));
    assert.equal(await told, r.thrown, 'the console says the same');
    // What the customer sees on the bank's page.
    await page.click('#start');
    await page.waitForFunction(() => document.getElementById('status').textContent !== 'working');
    await page.screenshot({path: path.join(artefacts, 'bank-page-without-permission.png')});
    await page.close();
  });
});

describe('without the card service installed', () => {
  let bare;
  before(async () => {
    bare = await startWorld({card: false, service: false});
  });
  after(async () => {
    await bare?.close();
  });

  test('the page\'s calls say the card service is not installed', async () => {
    const page = await bare.browser.newPage();
    await page.goto(ADMITTED + '/atm/plain.html');
    const r = await page.evaluate(async () => {
      const obj = document.getElementById('WebATM');
      let promised = '';
      for (let i = 0; i < 300 && !/installed/.test(promised); ++i) {
        promised = await obj.webatm.GetAPIVersion().then(() => 'answered', (e) => e.message);
        if (!/installed/.test(promised)) await new Promise((resolve) => setTimeout(resolve, 50));
      }
      let thrown = '';
      try {
        obj.GetAPIVersion();
      } catch (e) {
        thrown = e.message;
      }
      return {promised, thrown};
    });
    for (const text of [r.promised, r.thrown]) {
      assert.match(text, /^WebATM plug-in: the WebATM card service is not installed on this computer/);
    }
    await page.close();
  });
});
