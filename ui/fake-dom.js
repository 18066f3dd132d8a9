// A very small stand-in for the few document features the page modules use (creating elements,
// children, text, classes, the hidden/disabled/checked flags and click/change handlers), so the
// modules' drawing can be checked under Node without a browser. Used by the *.test.js files only.
"use strict";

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
    return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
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
  // Adds an element with this id to the body and gives it back.
  add(tag, id, parent) {
    const el = this.createElement(tag);
    el.id = id;
    (parent || this.body).appendChild(el);
    return el;
  }
}

module.exports = { FakeDocument, FakeElement, FakeText };
