// bench_bridge: what a call costs a page in headless Chromium through the
// extension and the bridge, synchronously and through the Promise form,
// against the same calls on the module in the test host (bench_bridge_host),
// in one run. Each figure: five runs, a run being the median of 30 samples
// of 20 calls each; min / median / max over the runs. Figures last.
import {execFileSync} from 'node:child_process';
import {ADMITTED, startWorld} from '../browser/harness.mjs';

const RUNS = 5;
const SAMPLES = 30;
const BATCH = 20;
const DATA = 'A'.repeat(2048);  // 1 KiB as hexadecimal text

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return {min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1]};
};

function hostFigures() {
  const out = execFileSync(process.env.WEBATM_BENCH_HOST, [
    `--benchmark_repetitions=${RUNS}`, '--benchmark_format=json', '--benchmark_min_time=0.2'], {encoding: 'utf8'});
  const runs = {};
  for (const b of JSON.parse(out).benchmarks) {
    if (b.run_type !== 'iteration') continue;
    (runs[b.run_name] ??= []).push(b.real_time / (b.time_unit === 'ns' ? 1e6 : b.time_unit === 'us' ? 1e3 : 1));
  }
  return {getter: stats(runs.BM_HostGetLastError), sha1: stats(runs.BM_HostGetSha1Val1KiB)};
}

const world = await startWorld({card: false});
let page;
try {
  page = await world.browser.newPage();
  await page.goto(ADMITTED + '/atm/plain.html');
  await page.waitForFunction(() => {
    try { return document.getElementById('WebATM').GetAPIVersion() !== ''; } catch (e) { return false; }
  }, {timeout: 15000, polling: 50});
  const browser = await page.evaluate(async ({RUNS, SAMPLES, BATCH, DATA}) => {
    const atm = document.getElementById('WebATM');
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const sync = (call) => {
      for (let i = 0; i < BATCH * 5; ++i) call();  // warm-up
      const runs = [];
      for (let r = 0; r < RUNS; ++r) {
        const samples = [];
        for (let s = 0; s < SAMPLES; ++s) {
          const t0 = performance.now();
          for (let i = 0; i < BATCH; ++i) call();
          samples.push((performance.now() - t0) / BATCH);
        }
        runs.push(median(samples));
      }
      return runs;
    };
    const promised = async (call) => {
      for (let i = 0; i < BATCH * 5; ++i) await call();
      const runs = [];
      for (let r = 0; r < RUNS; ++r) {
        const samples = [];
        for (let s = 0; s < SAMPLES; ++s) {
          const t0 = performance.now();
          for (let i = 0; i < BATCH; ++i) await call();
          samples.push((performance.now() - t0) / BATCH);
        }
        runs.push(median(samples));
      }
      return runs;
    };
    const out = {syncGetter: [], syncSha1: [], asyncGetter: [], asyncSha1: []};
    out.syncGetter.push(...sync(() => atm.GetLastError()));
    out.syncSha1.push(...sync(() => atm.GetSha1Val(DATA)));
    out.asyncGetter.push(...(await promised(() => atm.webatm.GetLastError())));
    out.asyncSha1.push(...(await promised(() => atm.webatm.GetSha1Val(DATA))));
    return out;
  }, {RUNS, SAMPLES, BATCH, DATA});
  const host = hostFigures();
  const row = (name, s, peer) =>
    `${name.padEnd(44)} ${s.min.toFixed(4).padStart(9)} ${s.median.toFixed(4).padStart(9)} ${s.max.toFixed(4).padStart(9)}` +
    (peer ? `   x${(s.median / peer.median).toFixed(0).padStart(6)}` : '');
  const lines = [
    `${'call (ms per call)'.padEnd(44)} ${'min'.padStart(9)} ${'median'.padStart(9)} ${'max'.padStart(9)}   vs host`,
    row('test host: GetLastError', host.getter),
    row('test host: GetSha1Val(1 KiB)', host.sha1),
    row('Chromium, synchronous: GetLastError', stats(browser.syncGetter), host.getter),
    row('Chromium, synchronous: GetSha1Val(1 KiB)', stats(browser.syncSha1), host.sha1),
    row('Chromium, Promise form: GetLastError', stats(browser.asyncGetter), host.getter),
    row('Chromium, Promise form: GetSha1Val(1 KiB)', stats(browser.asyncSha1), host.sha1),
  ];
  const goal = stats(browser.syncGetter).median < 1 ? 'met' : 'NOT met';
  console.log(`\nbench_bridge (${RUNS} runs of ${SAMPLES} x ${BATCH} calls; goal: synchronous call under 1 ms median: ${goal})`);
  for (const l of lines) console.log(l);
} finally {
  await world.close();
}
