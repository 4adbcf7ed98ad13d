// In the page's own world, at document start: every <object>/<embed> of the
// plug-in's MIME type answers the plug-in's methods under their own names,
// synchronously as the plug-in did (through the card service's loopback
// port) and, under element.webatm, as Promises (through the extension). The
// page's secret for the loopback port comes from the extension's isolated
// world over a private message channel, never from a URL or storage.
(() => {
  'use strict';
  // Match patterns ignore ports: the deployment's own list decides, before
  // anything is touched (the build puts it in place of the placeholder).
  const ADMITTED = /*@admitted-origins@*/[];
  if (ADMITTED.indexOf(location.origin) < 0) return;
  const MIME = 'application/mozilla-npLumoBWebATM-plugin';
  // Taken before any page script runs, so that a page cannot swap them.
  const XHR = XMLHttpRequest;
  const xhrOpen = XHR.prototype.open;
  const xhrSend = XHR.prototype.send;
  const xhrSetHeader = XHR.prototype.setRequestHeader;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const ProxyCtor = Proxy;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const selfWindow = window;
  const pageOrigin = location.origin;

  let channel = null;  // the isolated world's end
  let service = null;  // {page, secret, port} once the card service has the page
  let gone = null;     // why the card service is no longer there
  let nextCall = 1;
  const waiting = new Map();  // Promise calls in flight: id -> {resolve, reject}
  const elements = new WeakMap();  // element -> its index in this document
  let nextElement = 0;

  function PluginError(message) {
    return new ErrorCtor('WebATM plug-in: ' + message);
  }

  // Why a synchronous request did not reach the card service, told so that
  // the customer can act: the browser's permission for this site to reach
  // programs on this computer (in the site's settings Chromium's "Apps on
  // device", earlier "Local network access", Firefox's "Device apps and
  // services"), missing or blocked, or the service not answering. The
  // permission's state is read at the start and followed as it changes.
  const consoleError = console.error.bind(console);
  const ownSetting = /\bFirefox\//.test(navigator.userAgent) ? 'Device apps and services' : 'Apps on device';
  let loopback = {state: 'unknown', setting: ownSetting};
  (async () => {
    const permissions = navigator.permissions;
    if (!permissions) return;
    for (const [name, setting] of [['loopback-network', ownSetting], ['local-network-access', 'Local network access']]) {
      try {
        const status = await permissions.query({name});
        loopback = {state: status.state, setting};
        status.onchange = () => { loopback = {state: status.state, setting}; };
        return;
      } catch (e) {
        // Not a permission of this browser: the next name.
      }
    }
  })();
  const told = new Set();
  function unreachable() {
    const where = `"${loopback.setting}" for ${pageOrigin}`;
    let message;
    if (loopback.state === 'denied') {
      message = `this site is blocked from reaching the WebATM card service on this computer: allow ${where} ` +
        'in the site\'s settings (the icon left of the address), then reload the page';
    } else if (loopback.state === 'prompt') {
      message = `this site may not reach the WebATM card service on this computer yet: allow ${where} ` +
        'when the browser asks, or in the site\'s settings (the icon left of the address), then reload the page';
    } else if (loopback.state === 'granted') {
      message = 'the WebATM card service on this computer does not answer: it may have stopped; reload the page';
    } else {
      message = `the WebATM card service on this computer cannot be reached: allow ${where} ` +
        'if the browser asks, then reload the page';
    }
    if (!told.has(message)) {
      told.add(message);
      consoleError('WebATM plug-in: ' + message);
    }
    return PluginError(message);
  }

  // One call as the page sees its answer: the value, or an exception.
  function answer(result) {
    if (!result || result.ok !== true) throw PluginError((result && result.error) || 'no answer');
    if (result.object) return {};
    return result.value;
  }

  function args(list) {
    const out = [];
    for (const a of list) {
      const t = typeof a;
      out.push(t === 'string' || t === 'number' || t === 'boolean' ? a : null);
    }
    return out;
  }

  function callSync(call) {
    if (gone) throw PluginError(gone);
    if (!service) throw PluginError('the card service is not ready yet');
    call.page = service.page;
    call.secret = service.secret;
    const xhr = new XHR();
    xhrOpen.call(xhr, 'POST', 'http://127.0.0.1:' + service.port + '/call', false);
    // A plain-text body keeps the request simple: no preflight, one round trip.
    xhrSetHeader.call(xhr, 'Content-Type', 'text/plain');
    try {
      xhrSend.call(xhr, stringify(call));
    } catch (e) {
      throw unreachable();
    }
    if (xhr.status !== 200) throw PluginError('the card service refused the call (' + xhr.status + ')');
    return answer(parse(xhr.responseText));
  }

  function callAsync(call) {
    return new PromiseCtor((resolve, reject) => {
      if (gone) return reject(PluginError(gone));
      if (!channel) return reject(PluginError('the card service is not ready yet'));
      const id = nextCall++;
      waiting.set(id, {resolve, reject});
      channel.postMessage({kind: 'call', id, call});
    });
  }

  function settle(message) {
    const w = waiting.get(message.id);
    if (!w) return;
    waiting.delete(message.id);
    try {
      w.resolve(answer(message.result));
    } catch (e) {
      w.reject(e);
    }
  }

  function target(index) {
    return index === 'pluginobj' ? {target: 'pluginobj'} : {element: index};
  }

  // The Promise form: element.webatm.Method(...) and its property access.
  function promiseForm(index) {
    const cache = new Map();
    return new ProxyCtor({}, {
      get(t, name) {
        if (typeof name !== 'string' || name === 'then') return undefined;
        if (name === 'getProperty') return (n) => callAsync({...target(index), op: 'get', name: String(n)});
        if (name === 'setProperty') {
          return (n, v) => callAsync({...target(index), op: 'set', name: String(n), value: args([v])[0]});
        }
        let fn = cache.get(name);
        if (!fn) {
          fn = (...a) => callAsync({...target(index), op: 'invoke', name, args: args(a)});
          cache.set(name, fn);
        }
        return fn;
      },
    });
  }

  // A prototype in front of the element's own: names the element does not
  // have are the plug-in's methods, as NPAPI browsers made every such name.
  function pluginPrototype(base, index) {
    const methods = new Map();
    const asyncForm = promiseForm(index);
    return new ProxyCtor(base, {
      get(t, name, receiver) {
        if (typeof name !== 'string' || name in t) return Reflect.get(t, name, receiver);
        if (name === 'webatm') return asyncForm;
        if (name === 'then') return undefined;  // the element is no thenable
        let fn = methods.get(name);
        if (!fn) {
          fn = function () {
            return callSync({...target(index), op: 'invoke', name, args: args(arguments)});
          };
          methods.set(name, fn);
        }
        return fn;
      },
      has(t, name) {
        return typeof name === 'string' ? true : Reflect.has(t, name);
      },
      set(t, name, value, receiver) {
        if (typeof name !== 'string' || name in t) return Reflect.set(t, name, value, receiver);
        // The plug-in's property if it takes it, else the page's own.
        let taken = false;
        try {
          callSync({...target(index), op: 'set', name, value: args([value])[0]});
          taken = true;
        } catch (e) {
          taken = false;
        }
        if (!taken) defineProperty(receiver, name, {value, writable: true, configurable: true, enumerable: true});
        return true;
      },
    });
  }

  function adopt(el) {
    if (elements.has(el)) return;
    const type = (el.getAttribute('type') || '').toLowerCase();
    if (type !== MIME.toLowerCase()) return;
    const index = nextElement++;
    elements.set(el, index);
    setPrototypeOf(el, pluginPrototype(getPrototypeOf(el), index));
    if (index === 0) {
      // The window's "pluginobj", which the plug-in published at its start.
      const proto = pluginPrototype(Object.prototype, 'pluginobj');
      defineProperty(selfWindow, 'pluginobj', {value: Object.create(proto), configurable: true});
    }
  }

  function scan(root) {
    if (!root.querySelectorAll) return;
    if (root.matches && root.matches('object,embed')) adopt(root);
    for (const el of root.querySelectorAll('object,embed')) adopt(el);
  }

  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) if (n.nodeType === 1) scan(n);
      if (r.type === 'attributes') adopt(r.target);
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['type']});
  scan(document);

  selfWindow.addEventListener('message', (e) => {
    // Only the isolated world of this very document hands over the channel.
    if (channel || e.source !== selfWindow || e.origin !== pageOrigin) return;
    if (!e.data || e.data.webatmBridge !== 'channel' || !e.ports || e.ports.length !== 1) return;
    e.stopImmediatePropagation();
    channel = e.ports[0];
    channel.onmessage = (m) => {
      const d = m.data;
      if (d.kind === 'ready') {
        service = {page: d.page, secret: d.secret, port: d.port};
      } else if (d.kind === 'result') {
        settle(d);
      } else if (d.kind === 'gone') {
        gone = d.error || 'the card service stopped';
        service = null;
        for (const [id, w] of waiting) w.reject(PluginError(gone));
        waiting.clear();
      }
    };
    channel.postMessage({kind: 'hello'});
  });
  // Asks the isolated world for the channel, should it have started first.
  document.dispatchEvent(new CustomEvent('webatm-bridge-hello'));
})();
