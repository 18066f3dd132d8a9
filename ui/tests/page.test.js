"use strict";
// The document itself: every element the screen scripts look up, its start state and fixed
// text, the script order, and nothing inline that the content-security policy would refuse.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadHtml } = require("./fake-dom.js");
const UI_DIR = path.join(__dirname, "..");

const HTML = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8");
const { doc, scripts } = loadHtml(HTML);
const $ = (id) => doc.getElementById(id);

test("the head", () => {
  assert.match(HTML, /^<!DOCTYPE html>\s*<html lang="en">/);
  assert.match(HTML, /<meta charset="UTF-8">/);
  assert.match(HTML, /<meta name="viewport" content="width=device-width, initial-scale=1">/);
  assert.match(HTML, /<title>Quorvan Desktop<\/title>/);
  assert.match(HTML, /<link rel="stylesheet" href="style.css">/);
});

test("body order: tabs, banner, main with the four sections, overlay, scripts", () => {
  const top = doc.body.children.map((n) => n.id || n.tagName.toLowerCase());
  assert.deepEqual(top.slice(0, 4), ["tabs", "storage-banner", "main", "whatsnew"]);
  assert.ok(top.slice(4).every((t) => t === "script"));
  assert.deepEqual(
    $("main").children.map((n) => n.id),
    ["chats", "emails", "media", "gallery"],
  );
});

test("tabs carry their codes and labels; Media is selected and the only section shown", () => {
  const tabs = $("tabs").querySelectorAll("button");
  assert.deepEqual(
    tabs.map((b) => [b.dataset.tab, b.textContent, b.className]),
    [
      ["chats", "Chats", ""],
      ["emails", "EMails", ""],
      ["media", "Media", "on"],
      ["gallery", "Gallery", ""],
    ],
  );
  assert.deepEqual(
    ["chats", "emails", "media", "gallery"].map((id) => $(id).hidden),
    [true, true, false, true],
  );
  assert.equal($("emails").querySelector("p.soon").textContent, "Coming soon: needs this computer's own chat identity.");
});

test("scripts load in their fixed order, all from files", () => {
  const order = ["whatsnew.js", "storage-logic.js", "gallery-logic.js", "ux-logic.js", "chat-logic.js", "mode-logic.js", "app.js", "chats.js", "gallery.js"];
  assert.deepEqual(scripts, order.filter((s) => scripts.includes(s)));
  for (const s of ["whatsnew.js", "storage-logic.js", "gallery-logic.js", "ux-logic.js", "chat-logic.js", "mode-logic.js", "app.js"]) assert.ok(scripts.includes(s), s);
  for (const s of scripts) assert.ok(fs.existsSync(path.join(UI_DIR, s)), s);
});

test("nothing inline that the security policy refuses", () => {
  assert.ok(!/<script(?![^>]*\ssrc=)[^>]*>/i.test(HTML), "a script without src");
  assert.ok(!/\son[a-z]+\s*=/i.test(HTML), "an inline event handler");
  assert.ok(!/javascript:/i.test(HTML));
});

// A panel with a heading and a paragraph (class soon for the gallery's).
function panel(el, heading, paragraph) {
  assert.equal(el.querySelector("h2").textContent, heading);
  assert.equal(el.querySelector("p").textContent, paragraph);
}

function soonPanel(el, heading, paragraph) {
  assert.equal(el.className, "soon");
  panel(el, heading, paragraph);
}

// [id, tag, hidden at start, fixed text (or null), further checks]
const ELEMENTS = [
  ["storage-banner", "DIV", true, ""],
  ["chat-off", "DIV", true, null, (el) => panel(el, "Chats on this computer", "This computer needs its own chat key, certified by your phone. Link it again from your phone (Settings, Security, Link a computer) and approve chats.")],
  ["chat-relink", "BUTTON", false, "Link again with chats"],
  ["chat-on", "DIV", true, null, (el) => assert.ok(el.classList.contains("chat"))],
  ["chat-q", "INPUT", false, "", (el) => {
    assert.equal(el.getAttribute("placeholder"), "Search chats");
    assert.equal(el.getAttribute("autocomplete"), "off");
  }],
  ["convs", "UL", false, ""],
  ["hits", "UL", true, ""],
  ["toast-on", "INPUT", false, "", (el) => assert.equal(el.checked, false)],
  ["toast-private", "INPUT", false, "", (el) => assert.equal(el.checked, false)],
  ["toast-private-text", "SPAN", false, "Keep notifications private"],
  ["toast-observed", "INPUT", false, "", (el) => assert.equal(el.checked, false)],
  ["thread", "DIV", true, null],
  ["thread-title", "STRONG", false, ""],
  ["thread-note", "SPAN", false, "", (el) => assert.equal(el.className, "quiet small")],
  ["msgs", "OL", false, ""],
  ["composer", "FORM", false, null],
  ["draft", "TEXTAREA", false, "", (el) => {
    assert.equal(el.getAttribute("rows"), "2");
    assert.equal(el.getAttribute("maxlength"), "4000");
    assert.equal(el.getAttribute("placeholder"), "Write a message");
  }],
  ["attach", "BUTTON", false, "📎", (el) => assert.equal(el.title, "Send a photo or file")],
  ["voice", "BUTTON", true, "🎤", (el) => assert.equal(el.title, "Record a voice note")],
  ["send", "BUTTON", false, "Send", (el) => assert.equal(el.type, "submit")],
  ["thread-empty", "P", false, "Pick a chat.", (el) => assert.equal(el.className, "soon")],
  ["chat-msg", "P", false, "", (el) => {
    assert.equal(el.getAttribute("role"), "status");
    assert.equal(el.className, "err");
  }],
  ["gal-keys", "DIV", true, null, (el) => soonPanel(el, "Waiting for your phone to share keys…", "Open Quorvan on your phone. It shares the keys with this computer.")],
  ["gal-empty", "DIV", true, null, (el) => soonPanel(el, "Nothing here yet", "Photos and videos show here once your phone has saved them to the cloud.")],
  ["gal-err", "DIV", true, null, (el) => soonPanel(el, "The gallery is not available", "")],
  ["gal-err-text", "P", false, "", (el) => assert.equal(el.className, "err")],
  ["gal-on", "DIV", true, null, (el) => assert.equal(el.className, "gal")],
  ["gal-sources", "DIV", true, "", (el) => assert.equal(el.className, "segs")],
  ["gal-years", "UL", false, ""],
  ["gal-scroll", "DIV", false, null],
  ["gal-months", "DIV", false, ""],
  ["gal-busy", "P", true, "Reading the library list…", (el) => assert.equal(el.className, "quiet small")],
  ["viewer", "DIV", true, null],
  ["v-close", "BUTTON", false, "✕", (el) => {
    assert.equal(el.className, "plain");
    assert.equal(el.title, "Close (Esc)");
    assert.equal(el.getAttribute("aria-label"), "Close");
  }],
  ["v-title", "DIV", false, ""],
  ["v-pos", "DIV", false, "", (el) => assert.equal(el.className, "small mono")],
  ["v-saved", "SPAN", false, "", (el) => assert.equal(el.className, "small")],
  ["v-save", "BUTTON", false, "Save to…"],
  ["stage", "DIV", false, ""],
  ["v-prev", "BUTTON", false, "‹", (el) => {
    assert.equal(el.className, "nav left");
    assert.equal(el.getAttribute("aria-label"), "Previous");
  }],
  ["v-next", "BUTTON", false, "›", (el) => {
    assert.equal(el.className, "nav right");
    assert.equal(el.getAttribute("aria-label"), "Next");
  }],
  ["v-bars", "DIV", false, ""],
  ["unlinked", "DIV", true, null, (el) => assert.equal(el.querySelector("h2").textContent, "Link this computer")],
  ["link", "BUTTON", false, "Show the code"],
  ["qr", "DIV", false, ""],
  ["confirm", "DIV", true, null, (el) => assert.equal(el.querySelector("p").textContent, "Compare this number with your phone: ")],
  ["number", "B", false, ""],
  ["yes", "BUTTON", false, "It is the same"],
  ["no", "BUTTON", false, "Cancel", (el) => assert.equal(el.className, "quiet")],
  ["linked", "DIV", true, null],
  ["who", "P", false, ""],
  ["pairs", "UL", false, ""],
  ["schedule", "P", false, "", (el) => assert.equal(el.className, "quiet")],
  ["wn-setting", "INPUT", false, "", (el) => assert.equal(el.checked, true)],
  ["wn-setting-label", "SPAN", false, ""],
  ["add", "BUTTON", false, "Add a folder..."],
  ["add-docs", "BUTTON", false, "Add a Documents folder..."],
  ["sync", "BUTTON", false, "Sync now"],
  ["signoff", "BUTTON", false, "Sign off", (el) => assert.equal(el.className, "quiet")],
  ["doc-add", "DIV", true, null],
  ["doc-explain", "P", false, "", (el) => assert.equal(el.className, "quiet small")],
  ["doc-go", "BUTTON", false, "Choose the folder..."],
  ["doc-cancel", "BUTTON", false, "Cancel", (el) => assert.equal(el.className, "quiet")],
  ["vh", "DETAILS", false, null, (el) => assert.equal(el.getAttribute("open"), null)],
  ["vh-title", "SUMMARY", false, ""],
  ["vh-list", "DIV", false, ""],
  ["msg", "P", false, "", (el) => assert.equal(el.getAttribute("role"), "status")],
  ["whatsnew", "DIV", true, null],
  ["wn-go", "BUTTON", false, ""],
  ["wn-keep", "INPUT", false, "", (el) => assert.equal(el.checked, true)],
  ["wn-keep-label", "SPAN", false, ""],
];

test("every element the scripts look up, with its start state and fixed text", () => {
  for (const [id, tag, hidden, text, more] of ELEMENTS) {
    const el = $(id);
    assert.ok(el, id);
    assert.equal(el.tagName, tag, id);
    assert.equal(el.hidden, hidden, id);
    if (text !== null) assert.equal(el.textContent, text, id);
    if (more) more(el);
  }
  const ids = doc.body.findAll((n) => n.id !== "").map((n) => n.id);
  assert.equal(new Set(ids).size, ids.length, "ids are unique");
  for (const id of ids) assert.match(id, /^[a-z0-9]+(-[a-z0-9]+)*$/, id);
});

test("where the elements sit", () => {
  const inside = (id, outer) => assert.ok($(outer).find((n) => n.id === id), `${id} in ${outer}`);
  for (const id of ["link", "qr", "confirm"]) inside(id, "unlinked");
  for (const id of ["who", "pairs", "schedule", "wn-setting", "add", "add-docs", "sync", "signoff", "doc-add", "vh"]) inside(id, "linked");
  inside("msg", "media");
  assert.ok(!$("linked").find((n) => n.id === "msg") && !$("unlinked").find((n) => n.id === "msg"));
  assert.equal($("linked").children.at(-1).id, "vh");
  for (const id of ["chat-q", "convs", "hits", "toast-on", "toast-private", "toast-observed"]) inside(id, "chat-on");
  for (const id of ["thread-title", "thread-note", "msgs", "composer"]) inside(id, "thread");
  for (const id of ["draft", "attach", "voice", "send"]) inside(id, "composer");
  for (const id of ["gal-sources", "gal-years", "gal-scroll"]) inside(id, "gal-on");
  inside("gal-months", "gal-scroll");
  for (const id of ["v-close", "v-title", "v-pos", "v-saved", "v-save", "stage", "v-prev", "v-next", "v-bars"]) inside(id, "viewer");
  const card = $("whatsnew").children[0];
  assert.equal(card.className, "wn-card");
  assert.deepEqual(card.children.map((n) => n.tagName), ["H2", "UL", "BUTTON", "LABEL"]);
  assert.equal(card.children[3].className, "quiet small");
  assert.equal($("wn-setting").parentNode.className, "quiet small");
  const radios = $("doc-mode").querySelectorAll('input[name="doc-mode"]');
  assert.deepEqual(radios.map((r) => [r.value, r.checked, r.parentNode.textContent.trim()]), [
    ["copy", true, "Copy"],
    ["move", false, "Move"],
  ]);
  assert.deepEqual(
    $("linked").querySelectorAll(".row")[0].children.map((b) => b.id),
    ["add", "add-docs", "sync", "signoff"],
  );
});
