// The bridge program itself, driven by a native-messaging client as the
// browser drives it: frames on its standard input and output, a synchronous
// call on its loopback port, and its end when the input closes. Runs the
// Linux program, and the Windows one under Wine (WEBATM_RUNNER), with the
// module file that lies beside it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import {test} from 'node:test';
import {startBridge} from './native_messaging.mjs';

const ORIGIN = 'https://webatm.test.example';

function start(env = {}) {
  const bridge = startBridge([], {...process.env, ...env});
  return {
    ...bridge,
    end() { bridge.child.stdin.end(); return bridge.exited; },
    // Resident size in KiB, where the system tells it of the program itself.
    rss() {
      if (process.env.WEBATM_RUNNER) return null;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${bridge.pid}/status`, 'utf8'));
      return m ? Number(m[1]) : null;
    },
  };
}

function post(port, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, method: 'POST', path: '/call', headers}, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({status: res.statusCode, body: text, cors: res.headers['access-control-allow-origin']}));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('the bridge program serves a page over native messaging and its loopback port', async () => {
  const bridge = start();
  const ready = await bridge.next();
  assert.equal(ready.type, 'ready');
  bridge.send({type: 'open', page: 3, url: ORIGIN + '/atm/index.html', origin: ORIGIN});
  const opened = await bridge.next();
  assert.equal(opened.type, 'opened');
  bridge.send({type: 'call', page: 3, id: 1, element: 0, op: 'invoke', name: 'GetSha1Val', args: ['616263']});
  assert.deepEqual(await bridge.next(),
    {type: 'result', page: 3, id: 1, ok: true, value: 'A9993E364706816ABA3E25717850C26C9CD0D89D'});

  const call = {page: 3, secret: opened.secret, element: 0, op: 'invoke', name: 'GetAPIVersion'};
  const ok = await post(ready.port, {'Origin': ORIGIN, 'Content-Type': 'text/plain'}, JSON.stringify(call));
  assert.equal(ok.status, 200);
  assert.deepEqual(JSON.parse(ok.body), {ok: true, value: '1.0.2.6'});
  assert.equal(ok.cors, ORIGIN);
  const refused = await post(ready.port, {'Origin': 'https://evil.example'}, JSON.stringify(call));
  assert.equal(refused.status, 403);
  assert.equal(refused.cors, undefined);

  bridge.send({type: 'close', page: 3});
  assert.equal((await bridge.next()).type, 'closed');
  assert.equal(await bridge.end(), 0, bridge.stderr());
  assert.doesNotMatch(bridge.stderr(), /browser accounting|Sanitizer/);
  // Nothing answers there any more. Another test's bridge may take the freed
  // port at once and drop a request without an origin, so any failure to get
  // an answer counts, not only a refused connection.
  await assert.rejects(post(ready.port, {}, '{}'), 'the service ends with the bridge');
});

test('long names are refused, not kept: the bridge stays small', async () => {
  // The sanitizer's quarantine would hold freed messages and hide the figure.
  const bridge = start({ASAN_OPTIONS: `${process.env.ASAN_OPTIONS || ''}:quarantine_size_mb=1`});
  await bridge.next();
  bridge.send({type: 'open', page: 1, url: ORIGIN + '/atm/index.html', origin: ORIGIN});
  await bridge.next();
  bridge.send({type: 'call', page: 1, id: 0, element: 0, op: 'invoke', name: 'GetAPIVersion'});
  await bridge.next();
  const before = bridge.rss();
  for (let i = 1; i <= 100; ++i) {
    const name = String(i).padStart(6, '0') + 'N'.repeat(1000000);
    bridge.send({type: 'call', page: 1, id: i, element: 0, op: i % 2 ? 'invoke' : 'get', name});
    assert.deepEqual(await bridge.next(),
      {type: 'result', page: 1, id: i, ok: false, error: 'the name is longer than 256 bytes'});
  }
  const after = bridge.rss();
  if (before !== null) {
    console.log(`resident size: ${before} KiB before, ${after} KiB after 100 names of 1 MB`);
    assert.ok(after - before < 24 * 1024, `grew from ${before} to ${after} KiB`);
  }
  bridge.send({type: 'close', page: 1});
  await bridge.next();
  assert.equal(await bridge.end(), 0, bridge.stderr());
});

// How often each text lies in the program's writable memory (its heap,
// stacks and data; regions above 256 MiB, a sanitizer's shadow, skipped).
function residue(pid, texts) {
  const counts = Object.fromEntries(texts.map((t) => [t, 0]));
  const mem = fs.openSync(`/proc/${pid}/mem`, 'r');
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
      const m = /^([0-9a-f]+)-([0-9a-f]+) rw/.exec(line);
      if (!m) continue;
      const start = BigInt('0x' + m[1]);
      const size = Number(BigInt('0x' + m[2]) - start);
      if (size > 256 * 1024 * 1024) continue;
      const region = Buffer.alloc(size);
      try {
        fs.readSync(mem, region, 0, size, start);
      } catch (e) {
        continue;  // a guard page or a region gone meanwhile
      }
      for (const t of texts) {
        for (let at = region.indexOf(t); at >= 0; at = region.indexOf(t, at + 1)) ++counts[t];
      }
    }
  } finally {
    fs.closeSync(mem);
  }
  return counts;
}

test('a PIN and a session key a page passed are nowhere in the bridge once the page is closed',
  {skip: process.env.WEBATM_RUNNER ? 'reads the memory of a Linux process' : false}, async () => {
    const PIN = '135790';
    const KEY = '8A3F61C2D94E07B5C1D2E3F405162738';
    const bridge = start();
    const ready = await bridge.next();
    bridge.send({type: 'open', page: 2, url: ORIGIN + '/atm/index.html', origin: ORIGIN});
    const opened = await bridge.next();
    let id = 0;
    for (let i = 0; i < 3; ++i) {
      bridge.send({type: 'call', page: 2, id: ++id, element: 0, op: 'invoke', name: 'VerifyPIN', args: ['', '', PIN]});
      await bridge.next();
      bridge.send({type: 'call', page: 2, id: ++id, element: 0, op: 'invoke', name: 'DesCrypto',
        args: [0, 1, 16, KEY, '4E6F77206973207468652074696D6520']});
      await bridge.next();
      for (const args of [['', '', PIN], [0, 1, 16, KEY, '00112233445566778899AABBCCDDEEFF']]) {
        const call = {page: 2, secret: opened.secret, element: 1, op: 'invoke',
          name: args.length === 3 ? 'VerifyPIN' : 'DesCrypto', args};
        assert.equal((await post(ready.port, {'Origin': ORIGIN, 'Content-Type': 'text/plain'}, JSON.stringify(call))).status, 200);
      }
    }
    bridge.send({type: 'close', page: 2});
    assert.equal((await bridge.next()).type, 'closed');
    const found = residue(bridge.pid, [PIN, KEY]);
    console.log(`after the page closed: ${JSON.stringify(found)}`);
    assert.deepEqual(found, {[PIN]: 0, [KEY]: 0});
    assert.equal(await bridge.end(), 0, bridge.stderr());
  });
