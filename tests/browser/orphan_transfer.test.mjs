// The extension gone while a transfer's confirmation dialog is on screen:
// the bridge program, started as the browser starts it, on the virtual card
// and a display (Xvfb), closes the dialog as a customer closing it would:
// the transfer ends 5123 (not confirmed), the page would read no SNUM and
// no TAC, and the bridge exits.
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {test} from 'node:test';
import {Bank, TITLE} from './bank.mjs';
import {ADMITTED, startCardStack} from './harness.mjs';

function bridgeProgram(env) {
  const child = spawn(process.env.WEBATM_BRIDGE, ['--module', process.env.WEBATM_MODULE, 'chrome-extension://test/'],
    {stdio: ['pipe', 'pipe', 'pipe'], env});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const messages = [];
  let wake = null;
  let buffer = Buffer.alloc(0);
  child.stdout.on('data', (d) => {
    buffer = Buffer.concat([buffer, d]);
    while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
      const n = buffer.readUInt32LE(0);
      messages.push(JSON.parse(buffer.subarray(4, 4 + n).toString('utf8')));
      buffer = buffer.subarray(4 + n);
      wake?.();
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  let id = 0;
  const next = async () => {
    while (messages.length === 0) await new Promise((resolve) => { wake = resolve; });
    return messages.shift();
  };
  const send = (m) => {
    const body = Buffer.from(JSON.stringify(m));
    const head = Buffer.alloc(4);
    head.writeUInt32LE(body.length);
    child.stdin.write(Buffer.concat([head, body]));
  };
  return {
    child, exited, next, send, stderr: () => stderr,
    // A call of page 1's element 0; its answer's value.
    async invoke(name, args = []) {
      send({type: 'call', page: 1, id: ++id, element: 0, op: 'invoke', name, args});
      const r = await next();
      assert.equal(r.ok, true, `${name}: ${JSON.stringify(r)}`);
      return r.value;
    },
  };
}

test('the extension leaving cancels a transfer\'s dialog: 5123, nothing delivered, the bridge exits', async () => {
  assert.ok(process.env.DISPLAY, 'runs under Xvfb');
  const stack = await startCardStack();
  try {
    const bank = new Bank({tool: process.env.WEBATM_BANK_TOOL, deployment: process.env.WEBATM_DEPLOYMENT, stack});
    const bridge = bridgeProgram({...process.env, PCSCLITE_CSOCK_NAME: stack.socket});
    assert.equal((await bridge.next()).type, 'ready');
    bridge.send({type: 'open', page: 1, url: ADMITTED + '/atm/index.html', origin: ADMITTED});
    assert.equal((await bridge.next()).type, 'opened');
    assert.equal(await bridge.invoke('ListReaders'), 0);
    const reader = await bridge.invoke('GetReaderName', [0]);
    assert.equal(await bridge.invoke('ConnectCard', [reader]), 0);
    assert.equal(await bridge.invoke('ListEF1001Accounts'), 0);
    const payer = await bridge.invoke('GetEF1001Account', [0]);
    const s = bank.transfer('1234567890123456', '00000000012300', payer);
    bridge.send({type: 'call', page: 1, id: 100, element: 0, op: 'invoke', name: 'WriteRecordWithSNUMTACProcEx3',
      args: [reader, '', s.recordLength, s.record, '123456', s.content, s.wrappedKey, s.digest]});
    await new Promise((resolve, reject) => execFile(process.env.WEBATM_DIALOG_CUSTOMER, [TITLE, 'wait'],
      (error) => (error ? reject(error) : resolve())));
    // What the page would read next, sent before the extension goes: it
    // runs once the dialog is closed.
    bridge.send({type: 'call', page: 1, id: 101, element: 0, op: 'invoke', name: 'GetRespSNUM', args: []});
    bridge.send({type: 'call', page: 1, id: 102, element: 0, op: 'invoke', name: 'GetRespTAC', args: []});
    bridge.child.stdin.end();
    assert.deepEqual(await bridge.next(), {type: 'result', page: 1, id: 100, ok: true, value: 5123});
    assert.deepEqual(await bridge.next(), {type: 'result', page: 1, id: 101, ok: true, value: ''}, 'no SNUM');
    assert.deepEqual(await bridge.next(), {type: 'result', page: 1, id: 102, ok: true, value: ''}, 'no TAC');
    assert.equal(await bridge.exited, 0, bridge.stderr());
    assert.doesNotMatch(bridge.stderr(), /browser accounting|Sanitizer/);
  } finally {
    await stack.stop();
  }
});
