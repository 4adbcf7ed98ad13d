// In the page's own world of an admitted page, at document start: what the
// page saw of the plug-in besides its methods. navigator.plugins and
// navigator.mimeTypes list it as NPAPI browsers listed an installed plug-in
// (pages look for it there before they embed it), and each element of its
// type shows what the plug-in drew in its window, at the element's own size.
(() => {
  'use strict';
  // Match patterns ignore ports: the deployment's own list decides, before
  // anything is touched. The build puts the list and the plug-in's
  // registration data in place of the placeholders.
  const ADMITTED = /*@admitted-origins@*/[];
  const PLUGIN = /*@plugin-registration@*/null;
  if (ADMITTED.indexOf(location.origin) < 0 || !PLUGIN) return;

  const defineProperty = Object.defineProperty;
  const create = Object.create;

  // Read-only own properties in front of the browser's own prototypes, whose
  // accessors accept only the browser's objects.
  function fixed(target, values) {
    for (const name of Object.keys(values)) {
      defineProperty(target, name, {value: values[name], enumerable: true, configurable: false, writable: false});
    }
    return target;
  }
  function hidden(target, name, value) {
    defineProperty(target, name, {value, enumerable: false, configurable: false, writable: false});
  }

  // The plug-in and its one MIME type, as Plugin and MimeType objects.
  const plugin = create(Plugin.prototype);
  const mimeType = create(MimeType.prototype);
  fixed(mimeType, {type: PLUGIN.type, suffixes: PLUGIN.suffixes, description: PLUGIN.typeDescription, enabledPlugin: plugin});
  fixed(plugin, {name: PLUGIN.name, description: PLUGIN.description, filename: PLUGIN.filename, length: 1, 0: mimeType});
  hidden(plugin, 'item', (i) => (Number(i) === 0 ? mimeType : null));
  hidden(plugin, 'namedItem', (name) => (String(name) === PLUGIN.type ? mimeType : null));
  hidden(plugin, PLUGIN.type, mimeType);

  // The browser's lists with the plug-in after its own entries. The lists
  // are fixed for a document: the browser's own do not change either.
  function list(proto, own, added, key) {
    const entries = [...own, added];
    const out = create(proto);
    entries.forEach((e, i) => fixed(out, {[i]: e}));
    hidden(out, 'length', entries.length);
    hidden(out, 'item', (i) => entries[Number(i) >>> 0] || null);
    hidden(out, 'namedItem', (name) => entries.find((e) => e[key] === String(name)) || null);
    for (const e of entries) if (!(e[key] in out)) hidden(out, e[key], e);
    return out;
  }
  const nav = Navigator.prototype;
  const plugins = list(PluginArray.prototype, navigator.plugins, plugin, 'name');
  hidden(plugins, 'refresh', () => undefined);
  const mimeTypes = list(MimeTypeArray.prototype, navigator.mimeTypes, mimeType, 'type');
  defineProperty(nav, 'plugins', {get() { return plugins; }, enumerable: true, configurable: true});
  defineProperty(nav, 'mimeTypes', {get() { return mimeTypes; }, enumerable: true, configurable: true});

  // What the plug-in drew: a one-pixel black frame around its window and the
  // browser's user agent (as much as it kept: 127 characters; "foo" for
  // none) in the middle, on one line. An element smaller than
  // 2 x 2 pixels shows nothing (the frame's rectangle is empty there). The
  // picture is the element's content, so the element keeps the size the page
  // gave it (its width and height, 300 x 150 without them) and its place in
  // the line; rules of the page's own, hiding included, come first.
  const xml = (s) => String(s).replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';');
  const picture = '<svg xmlns="http://www.w3.org/2000/svg">' +
    '<rect x="0.5" y="0.5" style="width:calc(100% - 1px);height:calc(100% - 1px)" fill="none" stroke="#000"/>' +
    '<svg x="1" y="1" style="width:calc(100% - 2px);height:calc(100% - 2px)">' +
    '<text x="50%" y="50%" text-anchor="middle" dominant-baseline="central" font-family="sans-serif" font-size="12">' +
    xml(navigator.userAgent.slice(0, 127) || 'foo') + '</text></svg></svg>';
  // An <embed> has no content to replace: Chromium's "not supported"
  // placeholder, which would tell the customer the opposite of the truth, is
  // made transparent instead, so it shows nothing where it stands; Firefox,
  // which lays an unknown embed out as an empty inline box, gives it its
  // size as a block in the line (a hidden one stays as the browser has it).
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(`:where(object[type="${PLUGIN.type}" i]) ` +
    `{ content: url("data:image/svg+xml,${encodeURIComponent(picture)}"); }\n` +
    `:where(embed[type="${PLUGIN.type}" i]) { opacity: 0; }\n` +
    `:where(embed[type="${PLUGIN.type}" i]:not([hidden])) { display: inline-block; }`);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];

  // Chromium paints its own "not supported" placeholder over an <object>
  // without content of its own; one empty child makes it lay the element out
  // as its content, which the picture then is. A page's own fallback content
  // counts already and is left as it is.
  const typeLower = PLUGIN.type.toLowerCase();
  const marked = new WeakSet();
  function mark(el) {
    if (marked.has(el) || el.localName !== 'object' || (el.getAttribute('type') || '').toLowerCase() !== typeLower) return;
    marked.add(el);
    if (el.children.length === 0 && el.textContent.trim() === '') el.appendChild(document.createElement('span'));
  }
  function markAll(root) {
    if (root.localName === 'object') mark(root);
    if (root.querySelectorAll) for (const el of root.querySelectorAll('object')) mark(el);
  }
  // The parser's elements once it is done (it may still be filling them),
  // later ones as they come.
  new MutationObserver((records) => {
    if (document.readyState === 'loading') return;
    for (const r of records) {
      if (r.type === 'attributes') mark(r.target);
      else for (const n of r.addedNodes) if (n.nodeType === 1) markAll(n);
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['type']});
  document.addEventListener('DOMContentLoaded', () => markAll(document));
})();
