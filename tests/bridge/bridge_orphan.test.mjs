// The bridge on a display, the extension gone while the module's message
// box waits for a person: the bridge closes the box, finishes the call,
// closes the page and exits. (Linux, under Xvfb.)
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {test} from 'node:test';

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
  const child = spawn(process.env.WEBATM_BRIDGE, ['chrome-extension://test/'], {stdio: ['pipe', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const messages = [];
  let buffer = Buffer.alloc(0);
  let wake = null;
  child.stdout.on('data', (d) => {
    buffer = Buffer.concat([buffer, d]);
    while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
      const n = buffer.readUInt32LE(0);
      messages.push(JSON.parse(buffer.subarray(4, 4 + n).toString('utf8')));
      buffer = buffer.subarray(4 + n);
      wake?.();
    }
  });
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
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

  assert.equal((await next()).type, 'ready');
  send({type: 'open', page: 1, url: FOREIGN + '/atm/index.html', origin: FOREIGN});
  assert.equal((await next()).type, 'opened');
  send({type: 'call', page: 1, id: 1, element: 0, op: 'invoke', name: 'ConnectReader', args: ['Virtual PCD 00 00']});
  assert.ok(await shown(child.pid), 'the box is on screen');
  child.stdin.end();
  assert.equal(await exited, 0, stderr);
  assert.deepEqual(messages, [{type: 'result', page: 1, id: 1, ok: true, value: 0x1601}],
    'the call ended as the box\'s answer ends it');
  assert.doesNotMatch(stderr, /browser accounting|Sanitizer/);
});
