// The world of the browser tests: a private PC/SC stack with the virtual
// card, an https server for the bank's pages under the deployment's admitted
// host name, a Chromium profile of its own (its native-messaging folder names
// the bridge, its command line trusts the server's test certificate and maps
// the test host names to the loopback address), the extension loaded, and
// puppeteer-core driving Debian's Chromium through the DevTools protocol.
import {spawn, execFileSync} from 'node:child_process';
import {createHash, X509Certificate} from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

export const ADMITTED = 'https://webatm.test.example';
export const FOREIGN = 'https://other.test.example';
export const HOST_NAME = 'lumo.webatm.bridge';
const here = path.dirname(new URL(import.meta.url).pathname);

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (CTest sets it)`);
  return v;
}

// Where Chromium is: a setting, else the PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found on PATH (set CHROMIUM)');
}

// The extension's id, which its manifest's public key fixes.
export function extensionId(extensionDir) {
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
  const hex = createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex').slice(0, 32);
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

function makeCertificate(dir) {
  const key = path.join(dir, 'server.key');
  const cert = path.join(dir, 'server.crt');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=webatm.test.example',
    '-addext', 'subjectAltName=DNS:webatm.test.example,DNS:other.test.example'], {stdio: 'ignore'});
  const pem = fs.readFileSync(cert);
  const spki = new X509Certificate(pem).publicKey.export({type: 'spki', format: 'der'});
  return {key: fs.readFileSync(key), cert: pem, spki: createHash('sha256').update(spki).digest('base64')};
}

const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css'};

function startServer(tls) {
  const server = https.createServer({key: tls.key, cert: tls.cert}, (req, res) => {
    const url = new URL(req.url, 'https://x');
    const file = path.join(here, 'pages', path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(path.join(here, 'pages')) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The private pcscd with the virtual card in "Virtual PCD 00 00".
export async function startCardStack() {
  const child = spawn(required('WEBATM_CARD_STACK'), [], {stdio: ['pipe', 'pipe', 'inherit']});
  const lines = readline.createInterface({input: child.stdout});
  const iter = lines[Symbol.asyncIterator]();
  const stack = {child, readers: [], socket: null};
  for (;;) {
    const {value, done} = await iter.next();
    if (done) throw new Error('the card stack did not start');
    if (value.startsWith('socket ')) stack.socket = value.slice(7);
    else if (value.startsWith('reader ')) stack.readers.push(value.slice(7));
    else if (value === 'ready') break;
  }
  const command = async (text) => {
    child.stdin.write(text + '\n');
    const {value} = await iter.next();
    if (value !== 'ok') throw new Error(`card stack: ${text} -> ${value}`);
  };
  stack.pullOut = (n = 0) => command(`pullout ${n}`);
  stack.putBack = (n = 0) => command(`putback ${n}`);
  stack.stop = () => new Promise((resolve) => {
    child.once('exit', resolve);
    child.stdin.end();
  });
  return stack;
}

// Starts everything; close() ends it all.
export async function startWorld({card = true} = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'webatm-browser-'));
  const profile = path.join(dir, 'profile');
  const extensionDir = required('WEBATM_EXTENSION');
  const tls = makeCertificate(dir);
  const server = await startServer(tls);
  const port = server.address().port;
  const stack = card ? await startCardStack() : null;

  // The profile's own native-messaging folder names the bridge; a wrapper
  // keeps its diagnostics in a log of this world.
  const bridgeLog = path.join(dir, 'bridge.log');
  const wrapper = path.join(dir, 'webatm-bridge.sh');
  const bridgePids = path.join(dir, 'bridge.pids');
  fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ >>'${bridgePids}'\n` +
    `exec '${required('WEBATM_BRIDGE')}' --module '${required('WEBATM_MODULE')}' "$@" 2>>'${bridgeLog}'\n`);
  fs.chmodSync(wrapper, 0o755);
  fs.mkdirSync(path.join(profile, 'NativeMessagingHosts'), {recursive: true});
  fs.writeFileSync(path.join(profile, 'NativeMessagingHosts', `${HOST_NAME}.json`), JSON.stringify({
    name: HOST_NAME,
    description: 'WebATM card service',
    path: wrapper,
    type: 'stdio',
    allowed_origins: [`chrome-extension://${extensionId(extensionDir)}/`],
  }));
  // The customer's permission for the bank's origin to reach the card
  // service on this computer, as the prompt or the bank's policy gives it.
  fs.mkdirSync(path.join(profile, 'Default'), {recursive: true});
  if (!process.env.NO_GRANT) fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({
    profile: {content_settings: {exceptions: {
      loopback_network: {[`${ADMITTED}:443,*`]: {setting: 1}},
    }}},
  }));

  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-default-browser-check',
    `--host-resolver-rules=MAP webatm.test.example:443 127.0.0.1:${port}, MAP other.test.example:443 127.0.0.1:${port}`,
    // The pages count as public web sites, as the bank's are.
    `--ip-address-space-overrides=127.0.0.1:${port}=public`,
    `--ignore-certificate-errors-spki-list=${tls.spki}`,
    `--disable-extensions-except=${extensionDir}`,
    `--load-extension=${extensionDir}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const env = {...process.env};
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (stack) env.PCSCLITE_CSOCK_NAME = stack.socket;
  const browser = await puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    userDataDir: profile,
    args,
    env,
    ignoreDefaultArgs: ['--disable-extensions'],
  });
  const world = {
    dir, browser, stack, server,
    bridgeLog: () => (fs.existsSync(bridgeLog) ? fs.readFileSync(bridgeLog, 'utf8') : ''),
    // Every bridge the browser started, oldest first.
    bridgePids: () => (fs.existsSync(bridgePids) ? fs.readFileSync(bridgePids, 'utf8').split('\n').filter(Boolean).map(Number) : []),
    // The loopback port of the newest bridge.
    bridgePort: () => Number([...(fs.existsSync(bridgeLog) ? fs.readFileSync(bridgeLog, 'utf8') : '')
      .matchAll(/loopback service on 127\.0\.0\.1:(\d+)/g)].pop()?.[1]),
    async close() {
      await browser.close().catch(() => {});
      await new Promise((resolve) => server.close(resolve));
      if (stack) await stack.stop();
      if (!process.env.WEBATM_KEEP_TEST_DIR) fs.rmSync(dir, {recursive: true, force: true});
    },
  };
  return world;
}
