// A small in-memory DOM, just enough for the interface's modules to run in
// Node: elements with attributes, children and text, events, a window with
// location, storage, animation frames and timers that the test advances.

// Callbacks of every MutationObserver observing, told of each insertion.
const observers = new Set();

class MutationObserver {
  constructor(callback) { this.callback = callback; }
  observe() { observers.add(this); }
  disconnect() { observers.delete(this); }
}

// One compound selector ("tag#id.class[attr][attr=\"v\"]") against an element.
function matchesCompound(element, compound) {
  const parts = compound.match(/^[a-z]+|#[\w-]+|\.[\w-]+|\[[^\]]+\]/gi) ?? [];
  return parts.every((part) => {
    if (part.startsWith('#')) return element.id === part.slice(1);
    if (part.startsWith('.')) return element.className.split(/\s+/).includes(part.slice(1));
    if (part.startsWith('[')) {
      const [, name, value] = /^\[([\w-]+)(?:="?([^"\]]*)"?)?\]$/.exec(part);
      return value === undefined ? element.hasAttribute(name) : element.getAttribute(name) === value;
    }
    return element.tagName === part.toUpperCase();
  });
}

// Descendant selectors only: "a b c".
function matches(element, selector) {
  const compounds = selector.trim().split(/\s+/);
  if (!matchesCompound(element, compounds.at(-1))) return false;
  let ancestor = element.parent;
  for (let i = compounds.length - 2; i >= 0; i -= 1) {
    while (ancestor && !(ancestor instanceof Element && matchesCompound(ancestor, compounds[i]))) ancestor = ancestor.parent;
    if (!ancestor) return false;
    ancestor = ancestor.parent;
  }
  return true;
}

class Node extends EventTarget {
  constructor() {
    super();
    this.parent = null;
    this.childNodes = [];
  }
  get children() { return this.childNodes.filter((child) => child instanceof Element); }
  // In the page: under the document's root element.
  get isConnected() {
    let node = this;
    while (node.parent) node = node.parent;
    return node.tagName === 'HTML';
  }
  get textContent() { return this.childNodes.map((child) => child.textContent).join(''); }
  set textContent(value) {
    this.replaceChildren();
    if (value !== '' && value !== null && value !== undefined) this.append(String(value));
  }
  append(...nodes) {
    for (const node of nodes) {
      const child = typeof node === 'string' ? new Text(node) : node;
      child.remove?.();
      child.parent = this;
      this.childNodes.push(child);
    }
    for (const observer of [...observers]) observer.callback([]);
  }
  querySelectorAll(selector) { return [...this.walk()].filter((element) => matches(element, selector)); }
  querySelector(selector) { return this.querySelectorAll(selector)[0] ?? null; }
  appendChild(node) { this.append(node); return node; }
  replaceChildren(...nodes) {
    for (const child of this.childNodes) child.parent = null;
    this.childNodes = [];
    this.append(...nodes);
  }
  remove() {
    if (!this.parent) return;
    this.parent.childNodes = this.parent.childNodes.filter((child) => child !== this);
    this.parent = null;
  }
  *walk() {
    for (const child of this.children) {
      yield child;
      yield* child.walk();
    }
  }
}

class Text extends Node {
  constructor(text) {
    super();
    this.data = text;
  }
  get textContent() { return this.data; }
}

class Element extends Node {
  constructor(tagName) {
    super();
    this.tagName = tagName.toUpperCase();
    this.attributes = new Map();
    this.style = { setProperty: (name, value) => { this.style[name] = value; } };
    this.value = '';
    this.checked = false;
    const element = this;
    this.dataset = new Proxy({}, {
      get: (_, name) => element.getAttribute(`data-${String(name)}`) ?? undefined,
      set: (_, name, value) => { element.setAttribute(`data-${String(name)}`, value); return true; },
    });
  }
  get id() { return this.getAttribute('id') ?? ''; }
  set id(value) { this.setAttribute('id', value); }
  get className() { return this.getAttribute('class') ?? ''; }
  set className(value) { this.setAttribute('class', value); }
  get hidden() { return this.hasAttribute('hidden'); }
  set hidden(value) { this.toggleAttribute('hidden', Boolean(value)); }
  get lang() { return this.getAttribute('lang') ?? ''; }
  set lang(value) { this.setAttribute('lang', value); }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  hasAttribute(name) { return this.attributes.has(name); }
  removeAttribute(name) { this.attributes.delete(name); }
  toggleAttribute(name, force) {
    const on = force === undefined ? !this.hasAttribute(name) : force;
    if (on) this.setAttribute(name, '');
    else this.removeAttribute(name);
    return on;
  }
  click() { this.dispatchEvent(new Event('click')); }
}

export class HTMLTextAreaElement extends Element {}

export function installDom({ url, language = 'en-US', ipc = null }) {
  const location = new URL(url);
  const frames = [];
  const timers = [];
  let now = 0;
  const html = new Element('html');
  const head = new Element('head');
  const body = new Element('body');
  html.append(head, body);
  const boot = new Element('div');
  boot.id = 'boot';
  const app = new Element('main');
  app.id = 'app';
  app.hidden = true;
  body.append(boot, app);

  const document = {
    documentElement: html,
    body,
    head,
    title: '',
    baseURI: location.href,
    createElement: (tag) => (tag === 'textarea' ? new HTMLTextAreaElement(tag) : new Element(tag)),
    createTextNode: (text) => new Text(String(text)),
    getElementById: (id) => [...html.walk()].find((element) => element.id === id) ?? null,
    querySelector: (selector) => html.querySelector(selector),
    querySelectorAll: (selector) => html.querySelectorAll(selector),
  };
  const storage = new Map();
  const window = new EventTarget();
  Object.assign(window, {
    location: {
      href: location.href,
      protocol: location.protocol,
      search: location.search,
      hash: location.hash,
      reload: () => { window.reloaded = (window.reloaded ?? 0) + 1; },
    },
    localStorage: {
      getItem: (key) => (storage.has(key) ? storage.get(key) : null),
      setItem: (key, value) => storage.set(key, String(value)),
    },
    open: () => null,
    setTimeout: (fn, delay = 0) => { timers.push({ fn, at: now + delay }); return timers.length; },
    clearTimeout: (handle) => { if (timers[handle - 1]) timers[handle - 1].fn = null; },
  });
  if (ipc) window.__desktopIpc = ipc;
  Object.assign(globalThis, {
    window,
    document,
    navigator: { language },
    HTMLTextAreaElement,
    MutationObserver,
    requestAnimationFrame: (fn) => { frames.push(fn); return frames.length; },
    setTimeout: window.setTimeout,
    clearTimeout: window.clearTimeout,
  });
  return {
    window,
    document,
    // Runs the callbacks queued for the next frame (not those they queue).
    frame() {
      const due = frames.splice(0);
      for (const fn of due) fn(now);
    },
    // Moves the clock on, running each timer that falls due.
    advance(ms) {
      now += ms;
      for (const timer of timers) {
        if (timer.fn && timer.at <= now) {
          const fn = timer.fn;
          timer.fn = null;
          fn();
        }
      }
    },
    timerDelays: () => timers.filter((timer) => timer.fn).map((timer) => timer.at),
  };
}

// Resolves after every promise job queued so far has run.
export function settle() {
  return new Promise((resolve) => { globalThis.setImmediate ? setImmediate(resolve) : resolve(); });
}
