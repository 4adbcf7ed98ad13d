// bench_bridge: what a call costs a page through the extension and the
// bridge, in headless Chromium and headless Firefox ESR, synchronously and
// through the Promise form, against the same browser's own floor in the
// same run: a synchronous XMLHttpRequest (and an asynchronous fetch) of the
// same size to a loopback server that answers at once (bench_floor_server),
// sent by the same page with the same local-network grant. Floor and call
// samples alternate, so load on the machine falls on both. The browser's
// automation network events are off. Each figure: RUNS runs, a run being
// the median of SAMPLES samples of BATCH calls each; min / median / max over
// the runs. The calls on the module in the test host (bench_bridge_host)
// show what the module itself costs.
//   WEBATM_BENCH_BROWSERS=chromium,firefox (default: both, Firefox when installed)
import {execFileSync, spawn} from 'node:child_process';
import net from 'node:net';
import os from 'node:os';
import readline from 'node:readline';
import {ADMITTED, findFirefox, startWorld} from '../browser/harness.mjs';

const RUNS = 5;
const SAMPLES = 20;
const BATCH = 10;
const DATA = 'A'.repeat(2048);  // 1 KiB as hexadecimal text
const GOAL_SYNC = 1.05;
const GOAL_ASYNC = 1.2;
const TITLES = {chromium: 'Chromium', firefox: 'Firefox ESR'};

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return {min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1]};
};

function hostFigures() {
  const out = execFileSync(process.env.WEBATM_BENCH_HOST, [
    '--benchmark_filter=BM_Host', `--benchmark_repetitions=${RUNS}`, '--benchmark_format=json',
    '--benchmark_min_time=0.2'], {encoding: 'utf8'});
  const runs = {};
  for (const b of JSON.parse(out).benchmarks) {
    if (b.run_type !== 'iteration') continue;
    (runs[b.run_name] ??= []).push(b.real_time / (b.time_unit === 'ns' ? 1e6 : b.time_unit === 'us' ? 1e3 : 1));
  }
  return {getter: stats(runs.BM_HostGetLastError), sha1: stats(runs.BM_HostGetSha1Val1KiB)};
}

// The floor server, with its count of connections and requests.
async function startFloor() {
  const child = spawn(process.env.WEBATM_BENCH_FLOOR, [], {stdio: ['pipe', 'pipe', 'inherit']});
  const lines = readline.createInterface({input: child.stdout})[Symbol.asyncIterator]();
  const first = (await lines.next()).value || '';
  const port = Number(first.replace(/^port /, ''));
  if (!port) throw new Error(`bench_floor_server: ${first}`);
  return {
    port,
    async stats() {
      child.stdin.write('stats\n');
      const [, c, r] = (await lines.next()).value.match(/connections (\d+) requests (\d+)/);
      return {connections: Number(c), requests: Number(r)};
    },
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}

// What a fresh loopback connection adds to a request, from a plain client:
// the same request over one kept-alive connection and over a new one each.
async function connectionCost(port, n = 400) {
  const request = (socket) => new Promise((resolve) => {
    socket.once('data', resolve);
    socket.write(`POST /call HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: text/plain\r\n` +
      `Content-Length: 2\r\n\r\n{}`);
  });
  const connect = () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.setNoDelay(true);
  });
  const kept = await connect();
  for (let i = 0; i < 50; ++i) await request(kept);
  let t0 = performance.now();
  for (let i = 0; i < n; ++i) await request(kept);
  const keptMs = (performance.now() - t0) / n;
  kept.destroy();
  t0 = performance.now();
  for (let i = 0; i < n; ++i) {
    const s = await connect();
    await request(s);
    s.destroy();
  }
  const freshMs = (performance.now() - t0) / n;
  return {keptMs, freshMs};
}

// In the page: alternating samples of a call and its floor.
async function measure(page, floorPort) {
  return page.evaluate(async ({RUNS, SAMPLES, BATCH, DATA, floorPort}) => {
    const atm = document.getElementById('WebATM');
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const url = `http://127.0.0.1:${floorPort}/call`;
    // A body of the size the page-world script sends for the same call.
    const body = (name, args) => JSON.stringify({element: 0, op: 'invoke', name, args, page: 1, secret: '0'.repeat(64)});
    const floorSync = (text) => () => {
      const x = new XMLHttpRequest();
      x.open('POST', url, false);
      x.setRequestHeader('Content-Type', 'text/plain');
      x.send(text);
      if (x.status !== 200) throw new Error(`floor answered ${x.status}`);
      return JSON.parse(x.responseText).value;
    };
    const floorAsync = (text) => async () => {
      const r = await fetch(url, {method: 'POST', body: text, headers: {'Content-Type': 'text/plain'}});
      return (await r.json()).value;
    };
    const time = async (f) => {
      const t0 = performance.now();
      for (let i = 0; i < BATCH; ++i) await f();
      return (performance.now() - t0) / BATCH;
    };
    const timeSync = (f) => {
      const t0 = performance.now();
      for (let i = 0; i < BATCH; ++i) f();
      return (performance.now() - t0) / BATCH;
    };
    const pair = async (call, floor, sync) => {
      for (let i = 0; i < BATCH * 5; ++i) {
        if (sync) { call(); floor(); } else { await call(); await floor(); }
      }
      const out = {call: [], floor: []};
      for (let r = 0; r < RUNS; ++r) {
        const c = [], f = [];
        for (let s = 0; s < SAMPLES; ++s) {
          // Which goes first alternates too.
          const first = s % 2 === 0;
          if (sync) {
            if (first) c.push(timeSync(call));
            f.push(timeSync(floor));
            if (!first) c.push(timeSync(call));
          } else {
            if (first) c.push(await time(call));
            f.push(await time(floor));
            if (!first) c.push(await time(call));
          }
        }
        out.call.push(median(c));
        out.floor.push(median(f));
      }
      return out;
    };
    const getter = body('GetLastError', []);
    const sha1 = body('GetSha1Val', [DATA]);
    return {
      syncGetter: await pair(() => atm.GetLastError(), floorSync(getter), true),
      syncSha1: await pair(() => atm.GetSha1Val(DATA), floorSync(sha1), true),
      asyncGetter: await pair(() => atm.webatm.GetLastError(), floorAsync(getter), false),
      asyncSha1: await pair(() => atm.webatm.GetSha1Val(DATA), floorAsync(sha1), false),
    };
  }, {RUNS, SAMPLES, BATCH, DATA, floorPort});
}

async function benchBrowser(browser) {
  const floor = await startFloor();
  // Firefox rounds the page's clock to 1 ms unless told otherwise.
  const world = await startWorld({card: false, browser, networkEnabled: false,
    firefoxPrefs: {'privacy.reduceTimerPrecision': false}});
  try {
    const page = await world.browser.newPage();
    await page.goto(ADMITTED + '/atm/plain.html');
    await page.waitForFunction(() => {
      try { return document.getElementById('WebATM').GetAPIVersion() !== ''; } catch (e) { return false; }
    }, {timeout: 15000, polling: 50});
    await floor.stats();
    const figures = await measure(page, floor.port);
    figures.connections = await floor.stats();
    return figures;
  } finally {
    await world.close();
    await floor.stop();
  }
}

function installed(browser) {
  if (browser !== 'firefox') return true;
  try {
    findFirefox();
    return true;
  } catch (e) {
    return false;
  }
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
const browsers = (process.env.WEBATM_BENCH_BROWSERS || 'chromium,firefox').split(',').filter(Boolean);
const loadBefore = load();
const results = {};
const notes = [];
for (const b of browsers) {
  if (!installed(b)) {
    notes.push(`${TITLES[b]}: not installed (tools/setup.sh test installs firefox-esr), not measured`);
    continue;
  }
  results[b] = await benchBrowser(b);
}
const host = hostFigures();
const floorPeer = await startFloor();
const connection = await connectionCost(floorPeer.port);
await floorPeer.stop();

const cell = (x) => x.toFixed(4).padStart(9);
const row = (name, s, extra = '') => `${name.padEnd(50)} ${cell(s.min)} ${cell(s.median)} ${cell(s.max)}${extra}`;
const lines = [`${'call (ms per call)'.padEnd(50)} ${'min'.padStart(9)} ${'median'.padStart(9)} ${'max'.padStart(9)}`,
  row('test host: GetLastError', host.getter),
  row('test host: GetSha1Val(1 KiB)', host.sha1)];
const goals = [];
for (const [b, r] of Object.entries(results)) {
  const t = TITLES[b];
  const ratios = (pair) => stats(pair.call.map((c, i) => c / pair.floor[i]));
  for (const [key, form, floorName, goal] of [
    ['syncGetter', 'synchronous: GetLastError', 'synchronous request', GOAL_SYNC],
    ['syncSha1', 'synchronous: GetSha1Val(1 KiB)', 'synchronous request', GOAL_SYNC],
    ['asyncGetter', 'Promise form: GetLastError', 'fetch', GOAL_ASYNC],
    ['asyncSha1', 'Promise form: GetSha1Val(1 KiB)', 'fetch', GOAL_ASYNC]]) {
    const pair = r[key];
    const q = ratios(pair);
    lines.push(row(`${t}, ${form}`, stats(pair.call)));
    lines.push(row(`${t}, floor: ${floorName} of that size`, stats(pair.floor)));
    lines.push(`${`${t}, ${form} / floor`.padEnd(50)} ${q.min.toFixed(3).padStart(9)} ${q.median.toFixed(3).padStart(9)} ` +
      `${q.max.toFixed(3).padStart(9)}`);
    // Judged on the runs' paired ratios: each run's call against the floor
    // measured beside it.
    goals.push(`${t}, ${form}: ${q.median.toFixed(3)} x the floor, median of the runs (goal <= ${goal}): ` +
      (q.median <= goal ? 'met' : 'NOT met'));
  }
  const c = r.connections;
  notes.push(`${t}: ${c.connections} loopback connection(s) opened for ${c.requests} requests to the floor server`);
}
notes.push(`a plain client on this machine: ${connection.keptMs.toFixed(4)} ms a request on one kept-alive connection, ` +
  `${connection.freshMs.toFixed(4)} ms with a new connection each`);

console.log(`\nbench_bridge (${RUNS} runs of ${SAMPLES} x ${BATCH} calls, alternating with the floor; ` +
  `load average ${loadBefore} before, ${load()} after)`);
for (const l of lines) console.log(l);
for (const n of notes) console.log(n);
for (const g of goals) console.log(g);
