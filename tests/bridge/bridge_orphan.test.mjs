// The bridge on a display, the extension gone while the module's message
// box waits for a person: the bridge closes the box, finishes the call,
// closes the page and exits. (Linux, under Xvfb.)
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {test} from 'node:test';
import {startBridge} from './native_messaging.mjs';

// An origin the module does not admit: its card calls get the refusal box.
const FOREIGN = 'https://other.test.example';

function shown(pid) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], (error, stdout) =>
      (error ? reject(error) : resolve(stdout.trim())));
  });
}

test('the extension leaving closes the module\'s box, and the bridge exits', async () => {
  assert.ok(process.env.DISPLAY, 'runs under Xvfb');
  const bridge = startBridge();
  const {child, exited, messages, next, send} = bridge;

  assert.equal((await next()).type, 'ready');
  send({type: 'open', page: 1, url: FOREIGN + '/atm/index.html', origin: FOREIGN});
  assert.equal((await next()).type, 'opened');
  send({type: 'call', page: 1, id: 1, element: 0, op: 'invoke', name: 'ConnectReader', args: ['Virtual PCD 00 00']});
  assert.ok(await shown(child.pid), 'the box is on screen');
  child.stdin.end();
  assert.equal(await exited, 0, bridge.stderr());
  assert.deepEqual(messages, [{type: 'result', page: 1, id: 1, ok: true, value: 0x1601}],
    'the call ended as the box\'s answer ends it');
  assert.doesNotMatch(bridge.stderr(), /browser accounting|Sanitizer/);
});
