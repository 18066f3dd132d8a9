// A very small stand-in for the few document features the page scripts use (creating elements,
// children, text, classes, the hidden/disabled/checked flags, click/change handlers, simple
// selectors, and loading our own index.html), so the page can be checked under Node without a
// browser. Used by the *.test.js files only.
"use strict";

const VOID = new Set(["meta", "link", "input", "br", "img", "hr"]);

// One compound selector such as button[data-tab], input[name="doc-mode"]:checked, #id, .a.b
function compile(selector) {
  const re = /^([a-z0-9-]+)?((?:#[\w-]+|\.[\w-]+|\[[\w-]+(?:="[^"]*")?\]|:checked)*)$/i;
  const m = re.exec(selector.trim());
  if (!m) throw new Error("selector not supported by the fake document: " + selector);
  const tag = m[1] ? m[1].toUpperCase() : null;
  const parts = m[2].match(/#[\w-]+|\.[\w-]+|\[[\w-]+(?:="[^"]*")?\]|:checked/gi) || [];
  return (el) => {
    if (tag && el.tagName !== tag) return false;
    for (const part of parts) {
      if (part[0] === "#" && el.id !== part.slice(1)) return false;
      if (part[0] === "." && !el.classList.contains(part.slice(1))) return false;
      if (part === ":checked" && !el.checked) return false;
      if (part[0] === "[") {
        const [, name, value] = /^\[([\w-]+)(?:="([^"]*)")?\]$/.exec(part);
        const actual = el.getAttribute(name);
        if (actual === null || (value !== undefined && actual !== value)) return false;
      }
    }
    return true;
  };
}

class FakeClassList {
  constructor(el) {
    this.el = el;
  }
  get names() {
    return this.el.className.split(/\s+/).filter(Boolean);
  }
  contains(name) {
    return this.names.includes(name);
  }
  add(...names) {
    const set = this.names;
    for (const n of names) if (!set.includes(n)) set.push(n);
    this.el.className = set.join(" ");
  }
  remove(...names) {
    this.el.className = this.names.filter((n) => !names.includes(n)).join(" ");
  }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : !!force;
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

class FakeText {
  constructor(text) {
    this.nodeType = 3;
    this.data = String(text);
    this.parentNode = null;
  }
  get textContent() {
    return this.data;
  }
}

class FakeElement {
  constructor(doc, tag) {
    this.nodeType = 1;
    this.ownerDocument = doc;
    this.tagName = String(tag).toUpperCase();
    this.childNodes = [];
    this.parentNode = null;
    this.id = "";
    this.className = "";
    this.title = "";
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.value = "";
    this.onclick = null;
    this.onchange = null;
    this.listeners = {};
    this.attributes = {};
    this.dataset = {};
    this.classList = new FakeClassList(this);
  }
  get children() {
    return this.childNodes.filter((n) => n.nodeType === 1);
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join("");
  }
  set textContent(value) {
    for (const n of this.childNodes) n.parentNode = null;
    const text = value === null || value === undefined ? "" : String(value);
    this.childNodes = text === "" ? [] : [new FakeText(text)];
  }
  get innerHTML() {
    throw new Error("innerHTML is not used by the page modules");
  }
  set innerHTML(_) {
    throw new Error("innerHTML is not used by the page modules");
  }
  appendChild(node) {
    if (node.parentNode) node.parentNode.removeChild(node);
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === "string" ? new FakeText(n) : n);
  }
  removeChild(node) {
    const i = this.childNodes.indexOf(node);
    if (i < 0) throw new Error("not a child");
    this.childNodes.splice(i, 1);
    node.parentNode = null;
    return node;
  }
  replaceChildren(...nodes) {
    this.textContent = "";
    this.append(...nodes);
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  getAttribute(name) {
    if (name === "id") return this.id || null;
    if (name === "class") return this.className || null;
    if (name.startsWith("data-")) {
      const key = name.slice(5).replace(/-([a-z])/g, (_, c) => c.toUpperCase());
      return Object.prototype.hasOwnProperty.call(this.dataset, key) ? this.dataset[key] : null;
    }
    if (name === "name" || name === "value" || name === "type") return this[name] === undefined ? null : this[name];
    return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
  }
  querySelectorAll(selector) {
    const match = compile(selector);
    return this.findAll(match);
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
  addEventListener(type, handler) {
    (this.listeners[type] = this.listeners[type] || []).push(handler);
  }
  dispatch(type) {
    const event = { type, target: this, preventDefault() {} };
    const prop = this["on" + type];
    if (typeof prop === "function") prop.call(this, event);
    for (const h of this.listeners[type] || []) h.call(this, event);
  }
  click() {
    if (!this.disabled) this.dispatch("click");
  }
  // Records each request to be scrolled into view, with its options.
  scrollIntoView(options) {
    (this.scrolledIntoView = this.scrolledIntoView || []).push(options);
  }
  // Every element below this one, depth first.
  *walk() {
    for (const n of this.children) {
      yield n;
      yield* n.walk();
    }
  }
  find(predicate) {
    for (const n of this.walk()) if (predicate(n)) return n;
    return null;
  }
  findAll(predicate) {
    return [...this.walk()].filter(predicate);
  }
}

class FakeDocument {
  constructor() {
    this.body = new FakeElement(this, "body");
    this.defaultView = null;
  }
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  createTextNode(text) {
    return new FakeText(text);
  }
  getElementById(id) {
    return this.body.find((n) => n.id === id);
  }
  querySelectorAll(selector) {
    return this.body.querySelectorAll(selector);
  }
  querySelector(selector) {
    return this.body.querySelector(selector);
  }
  importNode(node) {
    return node;
  }
  // Adds an element with this id to the body and gives it back.
  add(tag, id, parent) {
    const el = this.createElement(tag);
    el.id = id;
    (parent || this.body).appendChild(el);
    return el;
  }
}

function setAttribute(el, name, value) {
  if (name === "id") el.id = value;
  else if (name === "class") el.className = value;
  else if (name === "hidden") el.hidden = true;
  else if (name === "checked") el.checked = true;
  else if (name === "disabled") el.disabled = true;
  else if (name.startsWith("data-")) el.dataset[name.slice(5).replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = value;
  else if (name === "name" || name === "value" || name === "type" || name === "title") el[name] = value;
  else el.attributes[name] = value;
}

// Builds the body of an HTML document of our own making (well-formed, no scripts inline) into a
// fake document, and lists the sources of its script elements in document order.
function loadHtml(html) {
  const doc = new FakeDocument();
  const scripts = [];
  const stack = [];
  let current = null;
  const token = /<!--[\s\S]*?-->|<!DOCTYPE[^>]*>|<\/([a-z0-9]+)\s*>|<([a-z0-9]+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*\/?>|([^<]+)/gi;
  let m;
  while ((m = token.exec(html))) {
    if (m[1]) {
      const tag = m[1].toLowerCase();
      if (tag === "body") current = null;
      else if (current && current.tagName === tag.toUpperCase()) current = stack.pop();
      continue;
    }
    if (m[2]) {
      const tag = m[2].toLowerCase();
      if (tag === "body") {
        current = doc.body;
        continue;
      }
      if (!current) continue;
      const el = doc.createElement(tag);
      for (const a of m[3].matchAll(/([\w-]+)(?:="([^"]*)")?/g)) setAttribute(el, a[1], a[2] === undefined ? "" : a[2]);
      if (tag === "script") scripts.push(el.attributes.src);
      current.appendChild(el);
      if (!VOID.has(tag)) {
        stack.push(current);
        current = el;
      }
      continue;
    }
    if (m[4] && current && m[4].trim() !== "") current.appendChild(new FakeText(m[4].replace(/\s+/g, " ")));
  }
  return { doc, scripts };
}

module.exports = { FakeDocument, FakeElement, FakeText, loadHtml };
