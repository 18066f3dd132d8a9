"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const WhatsNewUi = require("../whatsnew.js");
const { FakeDocument } = require("./fake-dom.js");

const flush = () => new Promise((resolve) => setImmediate(resolve));

// The page's globals as the module reads them: the document, the engine's languages and the
// shell's application-version operation.
function setGlobals({ doc = null, languages = ["en-US"], language = "en-US", version = "0.2.65" } = {}) {
  const define = (name, value) => Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  define("document", doc);
  define("navigator", { languages, language });
  define("__QUORVAN__", {
    app: {
      getVersion: async () => {
        if (version instanceof Error) throw version.message;
        return version;
      },
    },
  });
}

// The overlay as the page holds it at load.
function overlayDocument() {
  const doc = new FakeDocument();
  const overlay = doc.add("div", "whatsnew");
  overlay.hidden = true;
  const card = doc.add("div", "", overlay);
  card.className = "wn-card";
  doc.add("h2", "wn-title", card);
  doc.add("ul", "wn-list", card);
  doc.add("button", "wn-go", card);
  const keep = doc.add("input", "wn-keep", card);
  keep.checked = true;
  doc.add("span", "wn-keep-label", card);
  return doc;
}

// An agent answering from a table; functions get the arguments, Errors fail with their text.
function fakeAgent(replies) {
  const calls = [];
  const agent = async (cmd, args) => {
    calls.push({ cmd, args });
    const reply = typeof replies[cmd] === "function" ? replies[cmd](args) : replies[cmd];
    if (reply instanceof Error) throw reply.message;
    return reply;
  };
  return { agent, calls };
}

const NOTES = [
  { icon: "sparkles", en: "A new look", ro: "Aspect nou", de: "Neues Aussehen" },
  { icon: "rocket", en: "Faster sync", ro: "", de: "Schneller" },
  { en: "Only English" },
];

test("pick and lang", () => {
  const cases = [
    [["fr", "de-AT"], "de"],
    [["ro-RO"], "ro"],
    [["EN"], "en"],
    [["fr", "it"], "en"],
    [[], "en"],
    [undefined, "en"],
  ];
  for (const [tags, l] of cases) assert.equal(WhatsNewUi.pick(tags), l, JSON.stringify(tags));

  const langs = [
    [["fr", "de-AT"], "en-US", "de"],
    [[], "de-AT", "de"],
    [[], "ro", "ro"],
    [[], "", "en"],
    [["fr"], "de", "en"],
    [null, "ro-MD", "ro"],
  ];
  for (const [languages, language, l] of langs) {
    setGlobals({ languages, language });
    assert.equal(WhatsNewUi.lang(), l, `${JSON.stringify(languages)} ${language}`);
  }
});

test("texts in the three languages", () => {
  for (const table of [WhatsNewUi.CARD, WhatsNewUi.HISTORY]) {
    assert.deepEqual(Object.keys(table).sort(), ["de", "en", "ro"]);
    assert.deepEqual(Object.keys(table.ro), Object.keys(table.en));
    assert.deepEqual(Object.keys(table.de), Object.keys(table.en));
    assert.ok(!/[\u015e\u015f\u0162\u0163]/.test(JSON.stringify(table.ro)));
  }
  assert.equal(WhatsNewUi.CARD.ro.keep, "Continuă să arăți ce e nou");
  assert.equal(WhatsNewUi.HISTORY.de.current, "aktuelle Version");
  assert.equal(WhatsNewUi.ICONS.photo, "\u{1F5BC}\uFE0F");
  assert.equal(Object.keys(WhatsNewUi.ICONS).length, 9);
});

test("check: no card when none is due, and the request it sends", async () => {
  const cases = [
    { show: false, items: NOTES },
    { show: true, items: [] },
    { show: true },
    { show: "true", items: NOTES },
    null,
    new Error("the agent is not running"),
  ];
  for (const reply of cases) {
    const doc = overlayDocument();
    setGlobals({ doc });
    const { agent, calls } = fakeAgent({ "whatsnew.check": reply });
    await WhatsNewUi.check(agent, true);
    assert.equal(doc.getElementById("whatsnew").hidden, true, JSON.stringify(reply));
    assert.deepEqual(calls, [{ cmd: "whatsnew.check", args: { platform: "win", build: "0.2.65", ready: true } }]);
  }
});

test("check sends nothing when the version cannot be had", async () => {
  const doc = overlayDocument();
  setGlobals({ doc, version: new Error("app.version not allowed") });
  const { agent, calls } = fakeAgent({ "whatsnew.check": { show: true, items: NOTES } });
  await WhatsNewUi.check(agent, true);
  assert.deepEqual(calls, []);
  setGlobals({ doc });
  delete globalThis.__QUORVAN__;
  await WhatsNewUi.check(agent, false);
  assert.deepEqual(calls, []);
});

test("check shows the card, follows the switch, and resolves on Continue", async () => {
  const doc = overlayDocument();
  setGlobals({ doc, languages: ["fr", "de-AT"] });
  const stored = { enabled: true };
  const { agent, calls } = fakeAgent({
    "whatsnew.check": { show: true, items: NOTES },
    "whatsnew.set": (args) => {
      if ("enabled" in args) stored.enabled = args.enabled;
      return { enabled: stored.enabled };
    },
  });
  let done = false;
  const checking = WhatsNewUi.check(agent, true).then(() => (done = true));
  await flush();

  const overlay = doc.getElementById("whatsnew");
  const keep = doc.getElementById("wn-keep");
  assert.equal(overlay.hidden, false);
  assert.equal(doc.getElementById("wn-title").textContent, "Hallo, das ist neu in dieser App");
  assert.equal(doc.getElementById("wn-go").textContent, "Weiter");
  assert.equal(doc.getElementById("wn-keep-label").textContent, "Weiterhin anzeigen, was neu ist");
  const lines = doc.getElementById("wn-list").children;
  assert.deepEqual(
    lines.map((li) => [li.children[0].className, li.children[0].textContent, li.children[1].textContent]),
    [
      ["wn-icon", "\u2728", "Neues Aussehen"],
      ["wn-icon", "\u2022", "Schneller"],
      ["wn-icon", "\u2022", "Only English"],
    ],
  );
  assert.equal(keep.checked, true);
  assert.deepEqual(calls[1], { cmd: "whatsnew.set", args: {} });

  // Unticking sends the switch at once.
  keep.checked = false;
  keep.dispatch("change");
  assert.deepEqual(calls[2], { cmd: "whatsnew.set", args: { enabled: false } });

  assert.equal(done, false);
  doc.getElementById("wn-go").click();
  await checking;
  assert.equal(done, true);
  assert.equal(overlay.hidden, true);

  // The main-screen box, bound after Continue, shows the switch as the card left it.
  const box = doc.add("input", "wn-setting");
  box.checked = true;
  const label = doc.add("span", "wn-setting-label");
  await WhatsNewUi.bindSetting(agent, box, label);
  assert.equal(box.checked, false);
  assert.equal(label.textContent, "Weiterhin anzeigen, was neu ist");
});

test("the card's box takes the stored value, unticked when the reply lacks it, ticked on failure", async () => {
  const cases = [
    [{ enabled: false }, false],
    [{ enabled: true }, true],
    [{}, false],
    [new Error("the agent is not running"), true],
  ];
  for (const [reply, checked] of cases) {
    const doc = overlayDocument();
    doc.getElementById("wn-keep").checked = false;
    setGlobals({ doc });
    const { agent } = fakeAgent({ "whatsnew.check": { show: true, items: NOTES }, "whatsnew.set": reply });
    const checking = WhatsNewUi.check(agent, true);
    await flush();
    assert.equal(doc.getElementById("wn-keep").checked, checked, JSON.stringify(reply));
    doc.getElementById("wn-go").click();
    await checking;
  }
});

test("a late read of the switch never undoes what the user chose on the card after it", async () => {
  // The read answers only after the user's change; the stored value it carries is the old one.
  for (const [stored, choice] of [
    [true, false],
    [false, true],
  ]) {
    const doc = overlayDocument();
    setGlobals({ doc });
    let answerRead;
    const { agent, calls } = fakeAgent({
      "whatsnew.check": { show: true, items: NOTES },
      "whatsnew.set": (args) => ("enabled" in args ? {} : new Promise((resolve) => (answerRead = resolve))),
    });
    const checking = WhatsNewUi.check(agent, true);
    await flush();
    const keep = doc.getElementById("wn-keep");
    keep.checked = choice;
    keep.dispatch("change");
    answerRead({ enabled: stored });
    await flush();
    assert.equal(keep.checked, choice, `stored ${stored}, chosen ${choice}`);
    assert.deepEqual(
      calls.filter((c) => c.cmd === "whatsnew.set").map((c) => c.args),
      [{}, { enabled: choice }],
    );
    doc.getElementById("wn-go").click();
    await checking;
  }
});

test("bindSetting sends nothing before the stored value is read, and keeps the box on failure", async () => {
  const doc = new FakeDocument();
  setGlobals({ doc, languages: ["ro"] });
  const box = doc.add("input", "wn-setting");
  box.checked = true;
  const label = doc.add("span", "wn-setting-label");
  let answer;
  const { agent, calls } = fakeAgent({
    "whatsnew.set": (args) =>
      "enabled" in args ? Promise.reject("write failed") : new Promise((resolve, reject) => (answer = { resolve, reject })),
  });
  const binding = WhatsNewUi.bindSetting(agent, box, label);
  assert.equal(label.textContent, "Continuă să arăți ce e nou");
  await flush();
  box.checked = false;
  box.dispatch("change");
  assert.equal(calls.length, 1);
  answer.reject("the agent is not running");
  await binding;
  assert.equal(box.checked, false);
  box.checked = true;
  box.dispatch("change");
  await flush();
  assert.deepEqual(calls.map((c) => c.args), [{}, { enabled: true }]);
});

const HISTORY = {
  versions: [
    { version: "0.2.66", date: "2026-12-01", items: [{ icon: "sync", en: "Sync", de: "Abgleich" }] },
    { version: "0.2.65", date: "2026-11-20", items: [{ icon: "nope", en: "Fixes", ro: "Reparații" }, { en: "More" }] },
    { version: "0.2.6", date: "2026-10-01", items: [] },
  ],
};

function historyElements(doc) {
  const details = doc.add("details", "vh");
  const summary = doc.add("summary", "vh-title", details);
  const body = doc.add("div", "vh-list", details);
  return { details, summary, body };
}

test("bindHistory draws every version, newest first, the running one marked", async () => {
  const cases = [
    ["en", "current version", ["\u{1F504} Sync", "\u2022 Fixes", "\u2022 More"], "Version history"],
    ["ro", "versiunea curentă", ["\u{1F504} Sync", "\u2022 Reparații", "\u2022 More"], "Istoricul versiunilor"],
    ["de", "aktuelle Version", ["\u{1F504} Abgleich", "\u2022 Fixes", "\u2022 More"], "Versionsverlauf"],
  ];
  for (const [l, current, lines, title] of cases) {
    const doc = new FakeDocument();
    setGlobals({ doc, languages: [l] });
    const { details, summary, body } = historyElements(doc);
    const { agent, calls } = fakeAgent({ "whatsnew.history": HISTORY });
    await WhatsNewUi.bindHistory(agent, details, summary, body);
    assert.deepEqual(calls, [{ cmd: "whatsnew.history", args: {} }]);
    assert.equal(summary.textContent, title);
    const headings = body.findAll((n) => n.tagName === "H3").map((h) => h.textContent);
    assert.deepEqual(headings, [
      "v0.2.66  2026-12-01",
      `v0.2.65  2026-11-20  (${current})`,
      "v0.2.6  2026-10-01",
    ]);
    assert.deepEqual(body.findAll((n) => n.tagName === "LI").map((li) => li.textContent), lines);
    assert.equal(body.children.length, 3);
    assert.equal(details.hidden, false);
  }
});

test("bindHistory marks nothing when the running version is unknown", async () => {
  const doc = new FakeDocument();
  setGlobals({ doc, version: new Error("refused") });
  const { details, summary, body } = historyElements(doc);
  const reply = { versions: [{ version: "", date: "d", items: [] }, ...HISTORY.versions] };
  await WhatsNewUi.bindHistory(fakeAgent({ "whatsnew.history": reply }).agent, details, summary, body);
  const headings = body.findAll((n) => n.tagName === "H3").map((h) => h.textContent);
  assert.ok(headings.every((h) => !h.includes("(")), headings.join("|"));
});

test("a failed history shows only the failure text in the page's language", async () => {
  const cases = [
    [new Error("the agent is not running"), ["de"], "Der Verlauf konnte nicht geladen werden."],
    [{}, ["en"], "The history could not be loaded."],
    [{ versions: [{ version: "1", date: "d" }] }, ["ro"], "Istoricul nu a putut fi încărcat."],
    [{ versions: [null] }, ["en"], "The history could not be loaded."],
    [null, ["en"], "The history could not be loaded."],
  ];
  for (const [reply, languages, text] of cases) {
    const doc = new FakeDocument();
    setGlobals({ doc, languages });
    const { details, summary, body } = historyElements(doc);
    body.textContent = "old";
    await WhatsNewUi.bindHistory(fakeAgent({ "whatsnew.history": reply }).agent, details, summary, body);
    assert.equal(body.textContent, text, JSON.stringify(reply));
    assert.equal(body.findAll(() => true).length, 0);
  }
});

test("notes from the agent are drawn as text", async () => {
  const doc = overlayDocument();
  setGlobals({ doc });
  const items = [{ icon: "toString", en: "<img src=x onerror=alert(1)>" }];
  const { agent } = fakeAgent({ "whatsnew.check": { show: true, items }, "whatsnew.set": { enabled: true } });
  const checking = WhatsNewUi.check(agent, true);
  await flush();
  const line = doc.getElementById("wn-list").children[0];
  assert.equal(line.children[0].textContent, "\u2022");
  assert.equal(line.children[1].textContent, "<img src=x onerror=alert(1)>");
  doc.getElementById("wn-go").click();
  await checking;
});
