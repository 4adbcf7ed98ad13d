// Native messaging as the browser speaks it to the bridge program: each
// message a 32-bit length in the machine's order, then that many bytes of
// JSON, on the program's standard input and output.
import {spawn} from 'node:child_process';

export function writeMessage(stream, m) {
  const body = Buffer.from(JSON.stringify(m));
  const head = Buffer.alloc(4);
  head.writeUInt32LE(body.length);
  stream.write(Buffer.concat([head, body]));
}

// Calls onMessage with each whole message that arrives on stream.
export function readMessages(stream, onMessage) {
  let buffer = Buffer.alloc(0);
  stream.on('data', (d) => {
    buffer = Buffer.concat([buffer, d]);
    while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
      const n = buffer.readUInt32LE(0);
      const m = JSON.parse(buffer.subarray(4, 4 + n).toString('utf8'));
      buffer = buffer.subarray(4 + n);
      onMessage(m);
    }
  });
}

// The bridge program (WEBATM_BRIDGE) started as a browser starts it, with
// args before the extension's origin, under WEBATM_RUNNER where one is set
// (Wine). Its messages queue in order: next() takes the oldest, waiting for
// one; `messages` holds those not taken yet.
export function startBridge(args = [], env = process.env) {
  const runner = process.env.WEBATM_RUNNER;
  const program = process.env.WEBATM_BRIDGE;
  const all = [...args, 'chrome-extension://test/'];
  const options = {stdio: ['pipe', 'pipe', 'pipe'], env};
  const child = runner ? spawn(runner, [program, ...all], options) : spawn(program, all, options);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const messages = [];
  let wake = null;
  readMessages(child.stdout, (m) => {
    messages.push(m);
    wake?.();
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    child,
    pid: child.pid,
    exited,
    messages,
    async next() {
      while (messages.length === 0) await new Promise((resolve) => { wake = resolve; });
      return messages.shift();
    },
    send: (m) => writeMessage(child.stdin, m),
    stderr: () => stderr,
  };
}
