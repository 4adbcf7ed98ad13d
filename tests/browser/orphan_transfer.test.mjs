// The extension gone while a transfer's confirmation dialog is on screen:
// the bridge program, started as the browser starts it, on the virtual card
// and a display (Xvfb), closes the dialog as a customer closing it would:
// the transfer ends 5123 (not confirmed), the page would read no SNUM and
// no TAC, and the bridge exits.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {test} from 'node:test';
import {Bank, TITLE} from './bank.mjs';
import {ADMITTED, startCardStack} from './harness.mjs';
import {startBridge} from '../bridge/native_messaging.mjs';

function bridgeProgram(env) {
  const bridge = startBridge(['--module', process.env.WEBATM_MODULE], env);
  let id = 0;
  return {
    ...bridge,
    // A call of page 1's element 0; its answer's value.
    async invoke(name, args = []) {
      bridge.send({type: 'call', page: 1, id: ++id, element: 0, op: 'invoke', name, args});
      const r = await bridge.next();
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
