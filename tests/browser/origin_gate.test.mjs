// The extension's scripts as the build made them, run against page origins
// near each origin the deployment admits: on an admitted origin they go on
// (and, outside a browser, stop at the first browser object they need), on
// any other they do nothing; the service worker opens only admitted pages
// with the card service. Any deployment: the list comes from its file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';
import vm from 'node:vm';

const dir = process.env.WEBATM_EXTENSION;
const deployment = fs.readFileSync(process.env.WEBATM_DEPLOYMENT_FILE, 'utf8');
const admitted = deployment.match(/^\s*admitted-origins\s*=\s*([^#\n]*)/m)[1].split(';').map((s) => s.trim()).filter(Boolean);
const script = (name) => fs.readFileSync(path.join(dir, name), 'utf8');

// Origins that are not admitted, though close to one that is.
function neighbours(origin) {
  const u = new URL(origin);
  const port = u.port ? '' : ':8443';
  return [
    `${u.protocol}//${u.hostname}${port}`,
    `${u.protocol}//${u.hostname}:${Number(u.port || 443) + 1}`,
    `${u.protocol === 'https:' ? 'http:' : 'https:'}//${u.host}`,
    `${u.protocol}//www.${u.host}`,
    'null',
  ].filter((o) => !admitted.includes(o));
}

const cases = admitted.flatMap((o) => [[o, true], ...neighbours(o).map((n) => [n, false])]);

test('content scripts go on only on the admitted origins', () => {
  for (const name of ['plugin_presence.js', 'page_world.js', 'isolated_world.js']) {
    const code = script(name);
    for (const [origin, expected] of cases) {
      let went = false;
      try {
        vm.runInNewContext(code, {location: {origin}});
      } catch (e) {
        assert.ok(e instanceof ReferenceError || e.constructor.name === 'ReferenceError', `${name} ${origin}: ${e}`);
        went = true;
      }
      assert.equal(went, expected, `${name} on ${origin}`);
    }
  }
});

test('the service worker opens only admitted pages with the card service', () => {
  let onConnect;
  const sent = [];
  const chrome = {
    runtime: {
      id: 'self', lastError: undefined,
      onConnect: {addListener: (f) => { onConnect = f; }},
      connectNative: () => ({postMessage: (m) => sent.push(m), onMessage: {addListener() {}}, onDisconnect: {addListener() {}}}),
    },
  };
  vm.runInNewContext(script('service_worker.js'), {chrome, URL, Map});
  for (const [origin, expected] of cases) {
    sent.length = 0;
    let disconnected = false;
    const listeners = [];
    const url = origin === 'null' ? 'https://sandboxed.example/' : origin + '/atm/index.html';
    onConnect({
      name: 'webatm-page', sender: {id: 'self', tab: {id: 1}, url, origin},
      disconnect: () => { disconnected = true; },
      onMessage: {addListener: (f) => listeners.push(f)}, onDisconnect: {addListener() {}},
    });
    // The page's first message, as its scripts send it.
    for (const f of listeners) f({type: 'keys', secret: '00', key: '00', proof: '00'});
    assert.equal(sent.some((m) => m.type === 'open' && m.origin === origin), expected, origin);
    assert.equal(disconnected, !expected, origin);
  }
});
