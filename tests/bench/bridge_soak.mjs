// The bridge's soak: 8 pages, each making 10 000 mixed calls at once with
// the others, half synchronous (HTTP on the loopback port, kept alive) and
// half Promise form (native messages), with refusals mixed in (a long name,
// a value nested too deep, a wrong secret). Prints the errors (answers other
// than expected), the latency of the calls (min, median, p99, max) and the
// bridge's resident size before and after. WEBATM_BRIDGE names the program;
// WEBATM_SOAK_PAGES and WEBATM_SOAK_CALLS change the sizes.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import {readMessages, writeMessage} from '../bridge/native_messaging.mjs';

const ORIGIN = 'https://webatm.test.example';
const PAGES = Number(process.env.WEBATM_SOAK_PAGES || 8);
const CALLS = Number(process.env.WEBATM_SOAK_CALLS || 10000);

const child = spawn(process.env.WEBATM_BRIDGE, ['chrome-extension://soak/'], {stdio: ['pipe', 'pipe', 'inherit']});
const pending = new Map();  // "page:id" or "ready"/"opened:page" -> resolve
readMessages(child.stdout, (m) => {
  const key = m.type === 'ready' ? 'ready' : m.type === 'opened' || m.type === 'closed' ? `${m.type}:${m.page}`
    : `${m.page}:${m.id}`;
  pending.get(key)?.(m);
  pending.delete(key);
});
const wait = (key) => new Promise((resolve) => pending.set(key, resolve));
const send = (m) => writeMessage(child.stdin, m);
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]);

const agent = new http.Agent({keepAlive: true, maxSockets: PAGES});
function post(port, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, method: 'POST', path: '/call', agent,
      headers: {'Origin': ORIGIN, 'Content-Type': 'text/plain'}}, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({status: res.statusCode, text}));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Each kind of call with the answer it must get.
const SHA_ABC = 'A9993E364706816ABA3E25717850C26C9CD0D89D';
const KINDS = [
  {call: {op: 'invoke', name: 'GetSha1Val', args: ['616263']}, ok: (a) => a.ok && a.value === SHA_ABC},
  {call: {op: 'invoke', name: 'DesCrypto', args: [0, 1, 16, '0123456789ABCDEFFEDCBA9876543210', '4E6F77206973207468652074696D6520']},
    ok: (a) => a.ok && a.value === 0},
  {call: {op: 'invoke', name: 'GetRespData'}, ok: (a) => a.ok && typeof a.value === 'string'},
  {call: {op: 'invoke', name: 'GetAPIVersion'}, ok: (a) => a.ok && a.value === '1.0.2.6'},
  {call: {op: 'hasMethod', name: 'ConnectCard'}, ok: (a) => a.ok && a.value === true},
  {call: {op: 'set', name: 'bar', value: 3}, ok: (a) => a.ok},
  {call: {op: 'get', name: 'bar'}, ok: (a) => a.ok && typeof a.value === 'number'},
  {call: {op: 'invoke', name: 'N'.repeat(300)}, ok: (a) => !a.ok && /longer than/.test(a.error)},
  {call: {op: 'set', name: 'bar', value: JSON.parse('['.repeat(40) + ']'.repeat(40))}, ok: (a) => !a.ok && /nested/.test(a.error)},
];

async function runPage(page, port, secret) {
  const latencies = [];
  const errors = [];
  for (let i = 0; i < CALLS; ++i) {
    const kind = KINDS[i % KINDS.length];
    const call = {element: i % 3, ...kind.call};
    const t0 = process.hrtime.bigint();
    let answer;
    if (i % 2 === 0) {
      const r = await post(port, JSON.stringify({page, secret, ...call}));
      answer = r.status === 200 ? JSON.parse(r.text) : {ok: false, error: `HTTP ${r.status}`};
    } else {
      const got = wait(`${page}:${i}`);
      send({type: 'call', page, id: i, ...call});
      answer = await got;
    }
    latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (!kind.ok(answer)) errors.push(`${kind.call.name} ${JSON.stringify(answer).slice(0, 120)}`);
    if (i % 1000 === 999) {
      const r = await post(port, JSON.stringify({page, secret: '0'.repeat(64), ...call}));
      if (r.status !== 403) errors.push(`a wrong secret answered ${r.status}`);
    }
  }
  return {latencies, errors};
}

const ready = await wait('ready');
const pages = [];
for (let p = 1; p <= PAGES; ++p) {
  const opened = wait(`opened:${p}`);
  send({type: 'open', page: p, url: `${ORIGIN}/atm/index.html?tab=${p}`, origin: ORIGIN});
  pages.push({page: p, secret: (await opened).secret});
}
const before = rss();
const started = Date.now();
const results = await Promise.all(pages.map(({page, secret}) => runPage(page, ready.port, secret)));
const seconds = (Date.now() - started) / 1000;
const after = rss();
for (const {page} of pages) {
  const closed = wait(`closed:${page}`);
  send({type: 'close', page});
  await closed;
}
const afterClose = rss();
child.stdin.end();
const status = await new Promise((resolve) => child.on('exit', resolve));
agent.destroy();

const all = results.flatMap((r) => r.latencies).sort((a, b) => a - b);
const errors = results.flatMap((r) => r.errors);
const at = (q) => all[Math.min(all.length - 1, Math.floor(q * all.length))];
console.log(`soak: ${PAGES} pages x ${CALLS} mixed calls in ${seconds.toFixed(1)} s, ${errors.length} errors`);
for (const e of errors.slice(0, 10)) console.log(`  error: ${e}`);
console.log(`latency (ms): min ${all[0].toFixed(3)}, median ${at(0.5).toFixed(3)}, p99 ${at(0.99).toFixed(3)}, ` +
  `max ${all[all.length - 1].toFixed(3)}`);
console.log(`resident size (KiB): ${before} before, ${after} after the calls, ${afterClose} after the pages closed`);
console.log(`bridge exit status ${status}`);
process.exit(errors.length === 0 && status === 0 ? 0 : 1);
