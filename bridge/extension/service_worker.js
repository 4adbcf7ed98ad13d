// The extension's service worker: holds the one native-messaging port to the
// card service and keeps each page's traffic on that page. A page is one
// document (tab, frame) that the browser reported; its address and origin go
// to the card service from the browser's own account of the sender.
'use strict';
const HOST = 'lumo.webatm.bridge';
// The deployment's admitted origins (the build puts them in place of the
// placeholder): no other page is opened with the card service.
const ADMITTED = /*@admitted-origins@*/[];
let native = null;
let nextPage = 1;
const pages = new Map();  // page id -> the runtime port of its isolated world

// Why the card service went, or never came, in words a customer can act on,
// with the browser's own: not installed (the browser knows no such host) or
// stopped.
function goneReason(browserSays) {
  if (/not found|no such native application/i.test(browserSays)) {
    return `the WebATM card service is not installed on this computer: install the bank's WebATM package (${browserSays})`;
  }
  return browserSays ? `the WebATM card service stopped (${browserSays})` : 'the WebATM card service stopped';
}

function connectNative() {
  if (native) return native;
  native = chrome.runtime.connectNative(HOST);
  native.onMessage.addListener((m) => {
    const port = pages.get(m.page);
    if (port) port.postMessage(m);
  });
  native.onDisconnect.addListener((gone) => {
    // Chromium gives the reason in runtime.lastError, Firefox in port.error.
    const failure = gone.error || chrome.runtime.lastError;
    const why = goneReason((failure && failure.message) || '');
    native = null;
    for (const port of pages.values()) {
      port.postMessage({type: 'gone', error: why});
      port.disconnect();
    }
    pages.clear();
  });
  return native;
}

chrome.runtime.onConnect.addListener((port) => {
  const sender = port.sender;
  // Only this extension's own content scripts, in a tab, open pages.
  if (port.name !== 'webatm-page' || !sender || sender.id !== chrome.runtime.id || !sender.tab || !sender.url) {
    port.disconnect();
    return;
  }
  const origin = sender.origin || new URL(sender.url).origin;
  if (!ADMITTED.includes(origin)) {
    port.disconnect();
    return;
  }
  const page = nextPage++;
  pages.set(page, port);
  let opened = false;
  port.onMessage.addListener((m) => {
    // The first message: the keys the page's scripts made; the card service
    // checks them.
    if (!opened) {
      if (!m || m.type !== 'keys') return;
      opened = true;
      connectNative().postMessage({type: 'open', page, url: sender.url, origin,
        secret: String(m.secret), key: String(m.key), proof: String(m.proof)});
      return;
    }
    if (!m || m.type !== 'call' || typeof m.call !== 'object' || m.call === null) return;
    // The page names the element and the operation, never the page.
    connectNative().postMessage({...m.call, type: 'call', page, id: m.id});
  });
  port.onDisconnect.addListener(() => {
    if (!pages.delete(page)) return;
    if (native) native.postMessage({type: 'close', page});
  });
});
