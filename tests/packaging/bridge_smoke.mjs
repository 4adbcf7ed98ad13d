// The installed bridge started as a browser starts it: a page opened over
// native messaging, a method of the module answered, the page closed, and
// the bridge gone when its input ends.
//   WEBATM_BRIDGE=program [WEBATM_RUNNER=wine] node bridge_smoke.mjs VERSION
import {spawn} from 'node:child_process';

const [version] = process.argv.slice(2);
const runner = process.env.WEBATM_RUNNER;
const program = process.env.WEBATM_BRIDGE;
const args = [program, 'chrome-extension://smoke/'];
const child = runner ? spawn(runner, args) : spawn(args[0], args.slice(1));
const origin = 'https://webatm.test.example';

let buffer = Buffer.alloc(0);
const waiting = [];
child.stdout.on('data', (d) => {
  buffer = Buffer.concat([buffer, d]);
  while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
    const n = buffer.readUInt32LE(0);
    waiting.shift()?.(JSON.parse(buffer.subarray(4, 4 + n).toString('utf8')));
    buffer = buffer.subarray(4 + n);
  }
});
let stderr = '';
child.stderr.on('data', (d) => { stderr += d; });
const exited = new Promise((resolve) => child.on('exit', resolve));
const receive = () => new Promise((resolve) => waiting.push(resolve));
function send(m) {
  const body = Buffer.from(JSON.stringify(m));
  const head = Buffer.alloc(4);
  head.writeUInt32LE(body.length);
  child.stdin.write(Buffer.concat([head, body]));
}
function fail(why) {
  console.error(`bridge_smoke: ${why}\n${stderr}`);
  child.kill();
  process.exit(1);
}
setTimeout(() => fail('no answer in time'), 60000).unref();

if ((await receive()).type !== 'ready') fail('the bridge did not start');
send({type: 'open', page: 1, url: origin + '/atm/index.html', origin});
if ((await receive()).type !== 'opened') fail('no page opened');
send({type: 'call', page: 1, id: 1, element: 0, op: 'invoke', name: 'GetAPIVersion', args: []});
const result = await receive();
if (!result.ok || result.value !== version) fail(`GetAPIVersion answered ${JSON.stringify(result)}`);
send({type: 'close', page: 1});
if ((await receive()).type !== 'closed') fail('the page did not close');
child.stdin.end();
const code = await exited;
if (code !== 0) fail(`the bridge ended with ${code}`);
console.log(`bridge_smoke: GetAPIVersion() -> ${result.value} through ${program}`);
