// The page developer's kit as a developer uses it: it serves the first page
// of docs/examples; the page logs in and authorises a transfer whose dialog
// is confirmed after the card was pulled out and put back by the kit's keys.
// The test drives the kit's browser through the DevTools address it prints.
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import {after, before, test} from 'node:test';
import puppeteer from 'puppeteer-core';
import {TITLE} from './bank.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
let kit;
let lines;
let browser;
let page;
let display;

// The kit's next line that matches, with the lines before it.
async function expectLine(pattern) {
  const seen = [];
  for (;;) {
    const {value, done} = await lines.next();
    assert.ok(!done, `the kit ended before ${pattern}; it said:\n${seen.join('\n')}`);
    seen.push(value);
    const m = value.match(pattern);
    if (m) return m;
  }
}

async function key(k, answer) {
  kit.stdin.write(k + '\n');
  return expectLine(answer);
}

function customer(...args) {
  return new Promise((resolve, reject) => execFile(process.env.WEBATM_DIALOG_CUSTOMER, [TITLE, ...args],
    {env: {...process.env, DISPLAY: display}}, (e, out, err) => (e ? reject(new Error(err || e.message)) : resolve(out))));
}

// Clicks a button of the page whose handler makes a synchronous call, without
// waiting for that call.
async function press(id) {
  await page.evaluate((id) => setTimeout(() => document.getElementById(id).click(), 0), id);
}

async function outcome(prefix) {
  await page.waitForFunction((p) => document.getElementById('outcome').textContent.startsWith(p),
    {timeout: 60000, polling: 100}, prefix);
  return page.$eval('#outcome', (e) => e.textContent);
}

before(async () => {
  const env = {...process.env};
  delete env.DISPLAY;  // headless, the dialog on the kit's own Xvfb
  kit = spawn(process.execPath, [path.join(root, 'tools/demo/devkit.mjs'), path.join(root, 'docs/examples')],
    {env, stdio: ['pipe', 'pipe', 'inherit']});
  lines = readline.createInterface({input: kit.stdout})[Symbol.asyncIterator]();
  display = (await expectLine(/^browser .*the dialog on Xvfb (:\d+)/))[1];
  const ws = (await expectLine(/^devtools (ws:\S+)/))[1];
  browser = await puppeteer.connect({browserWSEndpoint: ws, defaultViewport: null});
  page = (await browser.pages()).find((p) => p.url().includes('/first-page/'));
  assert.ok(page, 'the kit opened the first page');
  await page.waitForFunction(() => document.getElementById('service').textContent.startsWith('ready'),
    {timeout: 20000, polling: 100});
});

after(async () => {
  await browser?.disconnect();
  if (kit && kit.exitCode === null) {
    kit.stdin.write('q\n');
    await new Promise((resolve) => kit.once('exit', resolve));
  }
});

test('the kit serves the first page through a login and a confirmed transfer', async () => {
  await page.type('#pin', '123456');
  await press('accounts');
  assert.match(await outcome('accounts:'), /^accounts: 0 kOk/);
  await press('login');
  assert.match(await outcome('login:'), /^login: 0 kOk — bank: checked$/);

  await press('transfer');
  await customer('wait');
  await key('o', /^card out of Virtual PCD 00 00$/);
  await key('i', /^card in Virtual PCD 00 00$/);
  await customer('wait-confirm');
  await customer('click', 'confirm');
  assert.match(await outcome('transfer:'), /^transfer: 0 kOk — bank: checked$/);
  const log = await key('l', /^\| /);
  assert.ok(log);
});

test('the kit blocks the PIN: the page gets the card\'s answer', async () => {
  await key('b', /^PIN of the card in Virtual PCD 00 00 blocked/);
  await press('verify');
  assert.match(await outcome('verifyPin:'), /^verifyPin: 27011 PIN blocked$/);
});
