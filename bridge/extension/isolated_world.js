// In the extension's isolated world of an admitted page, at document start:
// opens the page with the extension's service worker (which tells the card
// service the page's address as the browser reported it) and relays between
// the page's world and the service worker over a private message channel.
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
  const port = chrome.runtime.connect({name: 'webatm-page'});

  function toPage(message) {
    if (active) active.postMessage(message);
    else early.push(message);
  }

  port.onMessage.addListener((m) => {
    if (m.type === 'opened') toPage({kind: 'ready', page: m.page, secret: m.secret, port: m.port});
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
