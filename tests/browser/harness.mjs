// The world of the browser tests: a private PC/SC stack with the virtual
// card, an https server for the bank's pages under the deployment's admitted
// host name, a browser profile of its own (its native-messaging folder names
// the bridge, its settings trust the server's test certificate and map the
// test host names to the loopback address), the extension loaded, and
// puppeteer-core driving Debian's Chromium through the DevTools protocol or
// Debian's Firefox ESR through WebDriver BiDi. WEBATM_BROWSER picks the
// browser: chromium (the default) or firefox.
import {spawn, execFileSync} from 'node:child_process';
import {createHash, X509Certificate} from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

export const ADMITTED = 'https://webatm.test.example';
export const FOREIGN = 'https://other.test.example';
// The admitted host on another port: another origin, which the deployment
// does not admit.
export const OTHER_PORT = 'https://webatm.test.example:8443';
export const HOST_NAME = 'lumo.webatm.bridge';
export const BROWSER = process.env.WEBATM_BROWSER || 'chromium';
export const BROWSER_TITLE = {chromium: 'Chromium', firefox: 'Firefox ESR'}[BROWSER];
if (!BROWSER_TITLE) throw new Error(`WEBATM_BROWSER=${BROWSER}: chromium or firefox`);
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

// Where Firefox ESR is: a setting, else the PATH.
export function findFirefox() {
  if (process.env.FIREFOX) return process.env.FIREFOX;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, 'firefox-esr');
    if (fs.existsSync(p)) return p;
  }
  throw new Error('firefox-esr not found on PATH (set FIREFOX)');
}

// The add-on id Firefox gives the extension: the manifest names it.
export function geckoId(extensionDir) {
  return JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'))
    .browser_specific_settings.gecko.id;
}

// The extension's id in Chromium, which its manifest's public key fixes.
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

const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png'};

// Serves the folder of pages, and the bank's side under /bank/ when a bank
// is given (tests/browser/bank.mjs).
function startServer(tls, pages, bank) {
  const server = https.createServer({key: tls.key, cert: tls.cert}, (req, res) => {
    const url = new URL(req.url, 'https://x');
    if (bank && url.pathname.startsWith('/bank/')) {
      bank.handle(req, res, url);
      return;
    }
    let file = path.join(pages, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!file.startsWith(pages) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The private pcscd with the virtual card in "Virtual PCD 00 00" (and the
// T=0 card in "Virtual PCD 00 01"); with pinpad, the keypad card in the
// PIN-pad reader "ACS APG8201 00 00" instead.
export async function startCardStack({pinpad = false} = {}) {
  const child = spawn(required('WEBATM_CARD_STACK'), pinpad ? ['--pinpad'] : [], {stdio: ['pipe', 'pipe', 'inherit']});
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
  // One command at a time: its answer's lines before the closing "ok".
  let queue = Promise.resolve();
  const ask = (text) => {
    const run = queue.then(async () => {
      child.stdin.write(text + '\n');
      const lines = [];
      for (;;) {
        const {value, done} = await iter.next();
        if (done) throw new Error(`card stack: ${text}: it stopped`);
        if (value === 'ok') return lines;
        if (value === 'failed') throw new Error(`card stack: ${text} -> failed`);
        lines.push(value);
      }
    });
    queue = run.catch(() => {});
    return run;
  };
  stack.ask = ask;
  stack.pullOut = (n = 0) => ask(`pullout ${n}`);
  stack.putBack = (n = 0) => ask(`putback ${n}`);
  stack.block = (n = 0) => ask(`block ${n}`);
  stack.log = (n = 0) => ask(`log ${n}`);
  // The card's last write with TAC: {snum, record, tac}, or null.
  stack.lastWrite = async (n = 0) => {
    const [line] = await ask(`lastwrite ${n}`);
    if (line === 'none') return null;
    return Object.fromEntries(line.split(' ').map((f) => f.split('=')));
  };
  stack.stop = () => new Promise((resolve) => {
    child.once('exit', resolve);
    child.stdin.end();
  });
  return stack;
}

// The registration data as the built module answers it to a browser.
export function moduleRegistration() {
  const out = execFileSync(required('WEBATM_DEMO'), [required('WEBATM_MODULE'), '--no-card', '--page', ADMITTED + '/'],
    {encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore']});
  const line = (key) => out.match(new RegExp(`^${key}:\\s+(.*)$`, 'm'))[1];
  const [type, suffixes, typeDescription] = line('MIME types').split(':');
  return {type, suffixes, typeDescription, name: line('name'), description: line('description')};
}

// The bridge as the browser starts it: a wrapper keeps its diagnostics in a
// log of this world and notes every bridge started. Without WEBATM_MODULE
// the bridge loads the module that lies beside it, as an installed one does;
// with a display it shows its dialogs there.
function bridgeWrapper(dir, display, ownPort) {
  const log = path.join(dir, 'bridge.log');
  const pids = path.join(dir, 'bridge.pids');
  const wrapper = path.join(dir, 'webatm-bridge.sh');
  const module = process.env.WEBATM_MODULE ? ` --module '${process.env.WEBATM_MODULE}'` : '';
  fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ >>'${pids}'\n` +
    (display ? `DISPLAY='${display}'\nexport DISPLAY\n` : '') +
    `exec '${required('WEBATM_BRIDGE')}'${module} --port ${ownPort} "$@" 2>>'${log}'\n`);
  fs.chmodSync(wrapper, 0o755);
  return {wrapper, log, pids};
}

function browserEnv(stack, headed = false) {
  const env = {...process.env};
  if (!headed) {
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
  }
  if (stack) env.PCSCLITE_CSOCK_NAME = stack.socket;
  return env;
}

// Chromium: the profile's own native-messaging folder names the bridge.
// Installed: the browser finds the extension, the bridge and the policy only
// where the packages put them; nothing is loaded or granted in the profile
// or on the command line.
async function launchChromium({dir, extensionDir, tls, port, stack, wrapper, headed, networkEnabled, grant, service,
  installed, profileDir}) {
  const profile = profileDir || path.join(dir, 'profile');
  if (!installed) {
    fs.mkdirSync(path.join(profile, 'NativeMessagingHosts'), {recursive: true});
    if (service) fs.writeFileSync(path.join(profile, 'NativeMessagingHosts', `${HOST_NAME}.json`), JSON.stringify({
      name: HOST_NAME,
      description: 'WebATM card service',
      path: wrapper,
      type: 'stdio',
      allowed_origins: [`chrome-extension://${extensionId(extensionDir)}/`],
    }));
  }
  // The customer's permission for the bank's origin to reach the card
  // service on this computer, as the prompt or the bank's policy gives it.
  fs.mkdirSync(path.join(profile, 'Default'), {recursive: true});
  if (grant && !installed) fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({
    profile: {content_settings: {exceptions: {
      loopback_network: {[`${ADMITTED}:443,*`]: {setting: 1}},
    }}},
  }));

  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-default-browser-check',
    `--host-resolver-rules=MAP webatm.test.example:443 127.0.0.1:${port}, MAP other.test.example:443 127.0.0.1:${port}, ` +
      `MAP webatm.test.example:8443 127.0.0.1:${port}`,
    // The pages count as public web sites, as the bank's are.
    `--ip-address-space-overrides=127.0.0.1:${port}=public`,
    `--ignore-certificate-errors-spki-list=${tls.spki}`,
  ];
  if (!installed) args.push(`--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`);
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: findChromium(),
    headless: !headed,
    defaultViewport: headed ? null : undefined,
    userDataDir: profile,
    args,
    env: browserEnv(stack, headed),
    // Installed: without --disable-default-apps, which keeps the browser
    // from installing what the system's external-extension files name.
    ignoreDefaultArgs: ['--disable-extensions', ...(installed ? ['--disable-default-apps'] : [])],
    networkEnabled,
  });
}

// Firefox: its user-level native-messaging folder is under the home folder,
// so the browser gets a home of this world; the extension is a temporary
// add-on, which needs no signature.
// Installed: the extension comes from the system's policy file, the bridge
// from the system's host manifest; only the test's own host names, the test
// certificate and (for the unsigned test build) the signature check are
// set in the profile.
async function launchFirefox({dir, extensionDir, port, stack, wrapper, networkEnabled, firefoxPrefs, grant, service,
  installed}) {
  const home = path.join(dir, 'home');
  const hosts = path.join(home, '.mozilla', 'native-messaging-hosts');
  fs.mkdirSync(hosts, {recursive: true});
  if (service && !installed) fs.writeFileSync(path.join(hosts, `${HOST_NAME}.json`), JSON.stringify({
    name: HOST_NAME,
    description: 'WebATM card service',
    path: wrapper,
    type: 'stdio',
    allowed_extensions: [geckoId(extensionDir)],
  }));
  const prefs = {
    // Both test host names resolve to the loopback address, and the https
    // port to the test server's, so the pages keep their default-port origins.
    'network.dns.localDomains': 'webatm.test.example,other.test.example',
    'network.socket.forcePort': `443=${port};8443=${port}`,
    // The pages count as public web sites, as the bank's are.
    'network.lna.address_space.public.override': `127.0.0.1:${port}`,
    'network.lna.prompt.timeout': 1000,
    'browser.shell.checkDefaultBrowser': false,
    'app.update.enabled': false,
    'extensions.update.enabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'toolkit.telemetry.enabled': false,
  };
  // The bank's origin admitted to the loopback address, as the bank's
  // LocalNetworkAccess policy (SkipDomains) sets it.
  if (grant && !installed) prefs['network.lna.skip-domains'] = 'webatm.test.example';
  // Firefox installs only signed add-ons unless told otherwise (ESR honours
  // this); a bank's packages carry the file Firefox's maker signed.
  if (installed && !xpiSigned(INSTALLED_XPI)) prefs['xpinstall.signatures.required'] = false;
  Object.assign(prefs, firefoxPrefs);
  const env = browserEnv(stack);
  env.HOME = home;
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: findFirefox(),
    headless: true,
    userDataDir: path.join(dir, 'profile'),
    extraPrefsFirefox: prefs,
    // The test certificate: this session only.
    acceptInsecureCerts: true,
    env,
    networkEnabled,
  });
  if (!installed) await browser.installExtension(extensionDir);
  return browser;
}

// Whether an .xpi carries its maker's signature (the files a signature adds).
function xpiSigned(file) {
  const bytes = fs.readFileSync(file);
  return bytes.includes('META-INF/mozilla.rsa') || bytes.includes('META-INF/cose.sig');
}

// Where the installed packages keep the extension's unpacked files.
export const INSTALLED_EXTENSION = '/usr/share/lumo-webatm/extension';
// The packed extension Firefox's policy installs.
export const INSTALLED_XPI = '/usr/share/lumo-webatm/lumo-webatm.xpi';

// A loopback port nobody listens on now, below the system's ephemeral
// range (so no outgoing connection takes it meanwhile).
export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const probe = net.createServer();
      probe.once('error', () => resolve(false));
      probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

// The built extension with the card service's own port set to this world's
// (the build marks where it is), so that worlds side by side keep apart.
function extensionWithPort(dir, built, ownPort) {
  const copy = path.join(dir, 'extension');
  fs.cpSync(built, copy, {recursive: true});
  const script = path.join(copy, 'page_world.js');
  const text = fs.readFileSync(script, 'utf8');
  if (!/\/\*bridge-port\*\/\d+/.test(text)) throw new Error('page_world.js carries no port marker');
  fs.writeFileSync(script, text.replace(/\/\*bridge-port\*\/\d+/g, `/*bridge-port*/${ownPort}`));
  return copy;
}

// Starts everything; close() ends it all. Options besides the browser:
//   card     the private PC/SC stack with the virtual card (pinpad: in a
//            PIN-pad reader)
//   pages    the folder served at the admitted origin (tests/browser/pages)
//   bank     a function (stack) => bank whose handle(req, res, url) serves
//            /bank/ (tests/browser/bank.mjs)
//   display  the X display the bridge shows its dialogs on (none: headless)
//   headed   Chromium's own window on the display of this process
//   networkEnabled  false: the automation's network events off (benchmarks)
//   firefoxPrefs    added to Firefox's settings (benchmarks)
//   grant    the permission for the bank's origin to reach the card service
//            (as the bank's policy or the customer's answer to the prompt gives it)
//   service  false: the browser finds no card service (no host manifest)
//   installed  the browser with only what the packages installed on this
//            system (the extension's files in INSTALLED_EXTENSION); no grant
//   profileDir  Chromium's profile there, kept after close (a later world
//            opens it again)
//   ownPort  the card service's own port in this world (default: a free one)
export async function startWorld({card = true, browser: which = BROWSER, pinpad = false,
  pages = path.join(here, 'pages'), bank = null, display = null, headed = false,
  networkEnabled = true, firefoxPrefs = {}, grant = !process.env.NO_GRANT, service = true, installed = false,
  profileDir = null, ownPort = null} = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'webatm-browser-'));
  if (!installed && ownPort === null) ownPort = await freePort();
  const extensionDir = installed ? INSTALLED_EXTENSION : extensionWithPort(dir, required('WEBATM_EXTENSION'), ownPort);
  const tls = makeCertificate(dir);
  const stack = card ? await startCardStack({pinpad}) : null;
  const theBank = bank ? bank(stack) : null;
  const server = await startServer(tls, path.resolve(pages), theBank);
  const port = server.address().port;
  const {wrapper, log: bridgeLog, pids: bridgePids} = installed ? {} : bridgeWrapper(dir, display, ownPort);
  const launch = which === 'firefox' ? launchFirefox : launchChromium;
  const browser = await launch({dir, extensionDir, tls, port, stack, wrapper, headed, networkEnabled, firefoxPrefs, grant,
    service, installed, profileDir});
  const world = {
    dir, browser, stack, server, port, bank: theBank, ownPort,
    extensionId: fs.existsSync(path.join(extensionDir, 'manifest.json')) ? extensionId(extensionDir) : null,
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
