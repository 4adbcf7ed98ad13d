// In the page's own world, at document start: every <object>/<embed> of the
// plug-in's MIME type answers the plug-in's methods under their own names,
// synchronously as the plug-in did (through the card service's loopback
// port) and, under element.webatm, as Promises (through the extension). The
// page's secret for the loopback port is made by the extension's isolated
// world at document start and handed over before any page script runs; it
// lives only in this closure and in the request bodies built here, never in
// an object, a URL or storage, so no setter, toJSON or replaced built-in a
// page plants can see it.
(() => {
  'use strict';
  // Match patterns ignore ports: the deployment's own list decides, before
  // anything is touched (the build puts it in place of the placeholder).
  const ADMITTED = /*@admitted-origins@*/[];
  if (ADMITTED.indexOf(location.origin) < 0) return;
  const MIME = 'application/mozilla-npLumoBWebATM-plugin';
  // Taken before any page script runs, so that a page cannot swap them: each
  // method as a plain function of its receiver (bound now, so a later
  // Function.prototype.call or bind of the page's is never consulted).
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const XHR = XMLHttpRequest;
  const xhrOpen = uncurry(XHR.prototype.open);
  const xhrSend = uncurry(XHR.prototype.send);
  const xhrSetHeader = uncurry(XHR.prototype.setRequestHeader);
  const xhrStatus = getter(XHR.prototype, 'status');
  const xhrText = getter(XHR.prototype, 'responseText');
  // Only ever given primitives: JSON.stringify looks for toJSON on objects
  // alone.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const eventDetail = getter(CustomEvent.prototype, 'detail');
  const stopEvent = uncurry(Event.prototype.stopImmediatePropagation);
  const eventData = getter(MessageEvent.prototype, 'data');
  const eventPorts = getter(MessageEvent.prototype, 'ports');
  const eventSource = getter(MessageEvent.prototype, 'source');
  const eventOrigin = getter(MessageEvent.prototype, 'origin');
  const portPost = uncurry(MessagePort.prototype.postMessage);
  const portOnMessage = uncurry(Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage').set);
  const cookieOf = Object.getOwnPropertyDescriptor(Document.prototype, 'cookie');
  const documentCookie = cookieOf && cookieOf.get ? uncurry(cookieOf.get) : () => '';
  const split = uncurry(String.prototype.split);
  const trim = uncurry(String.prototype.trim);
  const startsWith = uncurry(String.prototype.startsWith);
  const slice = uncurry(String.prototype.slice);
  const NumberCtor = Number;
  const isInteger = Number.isInteger;
  const StringCtor = String;
  const defineProperty = Object.defineProperty;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const ProxyCtor = Proxy;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const selfWindow = window;
  const pageOrigin = location.origin;
  const now = Date.now;
  // The card service's own port (the build puts it in place of the
  // placeholder; 0: none): where it listens unless another program holds
  // the port, known here before the extension has said anything.
  const OWN_PORT = /*@bridge-port@*/0;
  // How long this document's synchronous calls wait, in all, for the card
  // service before the extension's answer: the browser's first page starts
  // the service meanwhile.
  const FIRST_WAIT_MS = 5000;

  let channel = null;  // the isolated world's end
  // The page's keys (see isolated_world.js), and what the card service said
  // of the page: its number and port, once known.
  let secret = null;
  let claimKey = null;
  let proof = null;
  let pageNumber = null;
  let servicePort = null;
  // Where the card service may be before the extension has answered: the
  // port the last page of this site learnt (a cookie), then the service's
  // own; null where a port turned out to be another program's.
  const candidates = [];
  let gone = null;     // why the card service is no longer there
  let nextCall = 1;
  const waiting = new Map();  // Promise calls in flight: id -> {resolve, reject}
  const unsent = [];  // Promise calls made before the channel came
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

  // One synchronous request to the card service: its status and text, or
  // null where it did not answer.
  function post(port, body) {
    const xhr = new XHR();
    xhrOpen(xhr, 'POST', 'http://127.0.0.1:' + port + '/call', false);
    // A plain-text body keeps the request simple: no preflight, one round trip.
    xhrSetHeader(xhr, 'Content-Type', 'text/plain');
    try {
      xhrSend(xhr, body);
    } catch (e) {
      return null;
    }
    return {status: xhrStatus(xhr), text: xhrText(xhr)};
  }

  // Before the extension has answered: a claim on the remembered port and
  // on the card service's own port finds the page's number, and the proof in
  // the answer shows that the port is the card service's (only then does the
  // secret go there). The browser's first page may call before the service
  // listens, or before the extension has opened the page with it: the claim
  // is asked again until it is answered, within this document's budget
  // (FIRST_WAIT_MS in all). A port that answers with another proof belongs
  // to some other program and is not asked again.
  let waitUntil = null;
  function claimOn(port, left) {
    const r = post(port, '{"claim":"' + claimKey + '","wait":' + left + '}');
    if (r === null || r.status !== 200) return 'again';
    let a;
    try {
      a = parse(r.text);
    } catch (e) {
      return 'foreign';
    }
    if (!a || a.proof !== proof || !isInteger(a.page)) return 'foreign';
    if (pageNumber === null) {
      pageNumber = a.page;
      servicePort = port;
    }
    return 'claimed';
  }
  function claim() {
    if (pageNumber !== null) return true;
    if (claimKey === null) return false;
    if (waitUntil === null) waitUntil = now() + FIRST_WAIT_MS;
    let pause = 5;
    for (;;) {
      let asked = false;
      for (let i = 0; i < candidates.length; ++i) {
        const left = waitUntil - now();
        if (left <= 0) return false;
        if (candidates[i] === null) continue;
        asked = true;
        const outcome = claimOn(candidates[i], left);
        if (outcome === 'claimed') return true;
        if (outcome === 'foreign') candidates[i] = null;
      }
      if (!asked || now() >= waitUntil) return false;
      // Nobody there yet: a short pause (no timer runs while a call waits),
      // longer each time.
      const until = now() + pause;
      while (now() < until && now() < waitUntil) { /* the service is starting */ }
      pause = pause < 40 ? pause * 2 : 50;
    }
  }

  // A call's text for the card service, built from primitives alone.
  function encode(value) {
    const t = typeof value;
    if (t === 'string' || t === 'boolean' || (t === 'number' && value === value && value !== 1 / 0 && value !== -1 / 0)) {
      return stringify(value);
    }
    return 'null';
  }
  function encodeList(list) {
    let out = '[';
    for (let i = 0; i < list.length; ++i) out += (i ? ',' : '') + encode(list[i]);
    return out + ']';
  }
  function targetText(index) {
    return index === 'pluginobj' ? '"target":"pluginobj"' : '"element":' + index;
  }

  // op "invoke" with an argument list, or "set" with a value.
  function callSync(index, op, name, list, value) {
    if (gone) throw PluginError(gone);
    if (secret === null || !claim()) throw PluginError('the card service is not ready yet');
    let body = '{"page":' + pageNumber + ',"secret":"' + secret + '",' + targetText(index) + ',"op":"' + op + '"' +
      ',"name":' + stringify(name);
    if (op === 'invoke') body += ',"args":' + encodeList(list);
    if (op === 'set') body += ',"value":' + encode(value);
    const r = post(servicePort, body + '}');
    if (r === null) throw unreachable();
    if (r.status !== 200) throw PluginError('the card service refused the call (' + r.status + ')');
    return answer(parse(r.text));
  }

  function callAsync(call) {
    return new PromiseCtor((resolve, reject) => {
      if (gone) return reject(PluginError(gone));
      const id = nextCall++;
      waiting.set(id, {resolve, reject});
      // Before the isolated world's channel is here, the call waits for it.
      if (channel) portPost(channel, {kind: 'call', id, call});
      else unsent.push({kind: 'call', id, call});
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
        if (name === 'getProperty') return (n) => callAsync({...target(index), op: 'get', name: StringCtor(n)});
        if (name === 'setProperty') {
          return (n, v) => callAsync({...target(index), op: 'set', name: StringCtor(n), value: args([v])[0]});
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
            return callSync(index, 'invoke', name, arguments);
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
          callSync(index, 'set', name, null, value);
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

  // The keys, from the isolated world, before any page script runs: it hands
  // them over when it starts, or when asked by this script's start, whichever
  // comes second, and hands them to no one after this script has them. The
  // listener comes first on the event's way, so no page listener sees them.
  const takeKeys = (e) => {
    stopEvent(e);
    if (secret !== null) return;
    const parts = split(StringCtor(eventDetail(e)), ' ');
    if (parts.length !== 3) return;
    secret = parts[0];
    claimKey = parts[1];
    proof = parts[2];
    document.dispatchEvent(new CustomEvent('webatm-bridge-have-keys'));
  };
  selfWindow.addEventListener('webatm-bridge-keys', takeKeys, true);
  for (const c of split(StringCtor(documentCookie(document)), ';')) {
    const t = trim(c);
    if (startsWith(t, 'webatm-bridge-port=')) {
      const n = NumberCtor(slice(t, 19));
      if (isInteger(n) && n > 0 && n < 65536 && n !== OWN_PORT && candidates.length === 0) candidates.push(n);
    }
  }
  if (OWN_PORT > 0) candidates.push(OWN_PORT);
  document.dispatchEvent(new CustomEvent('webatm-bridge-want-keys'));

  selfWindow.addEventListener('message', (e) => {
    // Only the isolated world of this very document hands over the channel.
    if (channel || eventSource(e) !== selfWindow || eventOrigin(e) !== pageOrigin) return;
    const data = eventData(e);
    const ports = eventPorts(e);
    if (!data || data.webatmBridge !== 'channel' || !ports || ports.length !== 1) return;
    stopEvent(e);
    channel = ports[0];
    portOnMessage(channel, (m) => {
      const d = eventData(m);
      if (d.kind === 'ready') {
        if (pageNumber === null) {
          pageNumber = d.page;
          servicePort = d.port;
        }
      } else if (d.kind === 'result') {
        settle(d);
      } else if (d.kind === 'gone') {
        gone = d.error || 'the card service stopped';
        for (const [id, w] of waiting) w.reject(PluginError(gone));
        waiting.clear();
      }
    });
    portPost(channel, {kind: 'hello'});
    for (let i = 0; i < unsent.length; ++i) portPost(channel, unsent[i]);
    unsent.length = 0;
  }, true);
  // Asks the isolated world for the channel, should it have started first.
  document.dispatchEvent(new CustomEvent('webatm-bridge-hello'));
})();
