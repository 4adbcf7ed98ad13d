// In the extension's isolated world of an admitted page, at document start:
// makes the page's keys, hands them to the page's world before any page
// script runs, opens the page with the extension's service worker (which
// tells the card service the page's address as the browser reported it, and
// the keys) and relays between the page's world and the service worker over
// a private message channel. The card service's port is kept in a cookie of
// the site, so that the next page's first synchronous call finds it at once.
(() => {
  'use strict';
  // Match patterns ignore ports: the deployment's own list decides, before
  // the card service hears of the page (the build puts it in place of the
  // placeholder).
  const ADMITTED = /*@admitted-origins@*/[];
  if (ADMITTED.indexOf(location.origin) < 0) return;
  let active = null;     // the channel end the page's world took
  let early = [];        // what came for the page before it took one
  let told = false;      // the worker said why the card service went

  // The page's secret for its calls, the key that names it in its first
  // request and the proof the card service answers that request with.
  function hex(bytes) {
    const b = crypto.getRandomValues(new Uint8Array(bytes));
    let s = '';
    for (const x of b) s += (x < 16 ? '0' : '') + x.toString(16);
    return s;
  }
  const keys = {secret: hex(32), key: hex(16), proof: hex(16)};
  const port = chrome.runtime.connect({name: 'webatm-page'});
  port.postMessage({type: 'keys', ...keys});

  // To the page's world, synchronously: now, and when its start asks, until
  // it has them; after that, to nobody (a page script may ask too).
  function handKeys() {
    document.dispatchEvent(new CustomEvent('webatm-bridge-keys', {detail: `${keys.secret} ${keys.key} ${keys.proof}`}));
  }
  const handed = () => {
    document.removeEventListener('webatm-bridge-want-keys', handKeys);
    document.removeEventListener('webatm-bridge-have-keys', handed);
  };
  document.addEventListener('webatm-bridge-have-keys', handed);
  document.addEventListener('webatm-bridge-want-keys', handKeys);
  handKeys();

  function toPage(message) {
    if (active) active.postMessage(message);
    else early.push(message);
  }

  port.onMessage.addListener((m) => {
    if (m.type === 'opened') {
      toPage({kind: 'ready', page: m.page, port: m.port});
      // A session cookie of this site, path and all, for its next page.
      document.cookie = `webatm-bridge-port=${m.port}; path=/; secure; samesite=strict`;
    }
    else if (m.type === 'result') toPage({kind: 'result', id: m.id, result: m});
    else if (m.type === 'gone' || m.type === 'error') {
      told = told || m.type === 'gone';
      toPage({kind: 'gone', error: m.error});
    }
  });
  // The worker's own reason, when it gave one, is what the page keeps.
  port.onDisconnect.addListener(() => {
    if (!told) toPage({kind: 'gone', error: 'the WebATM card service stopped'});
  });

  function offerChannel() {
    if (active) return;
    const c = new MessageChannel();
    c.port1.onmessage = (e) => {
      const d = e.data;
      if (d && d.kind === 'hello' && !active) {
        active = c.port1;
        for (const m of early) active.postMessage(m);
        early = [];
      } else if (d && d.kind === 'call' && active === c.port1) {
        port.postMessage({type: 'call', id: d.id, call: d.call});
      }
    };
    window.postMessage({webatmBridge: 'channel'}, location.origin, [c.port2]);
  }
  document.addEventListener('webatm-bridge-hello', offerChannel);
  offerChannel();
})();
