"use strict";
// The Gallery screen and its viewer, run from the real index.html with the real gallery scripts
// over a fake document, a fake shell bridge, a fake clock and a stand-in for the engine's
// "near view" reports.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadHtml, FakeElement, FakeDocument } = require("./fake-dom.js");
const GalleryLogic = require("../gallery-logic.js");
const UI_DIR = path.join(__dirname, "..");

const HTML = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8");
const SCRIPTS = ["gallery-logic.js", "gallery.js"];
// The page's way to the shell: the first block of app.js, which publishes window.PageBridge; the
// rest of app.js (the polls and the Media screen) stays out of these tests.
const APP = fs.readFileSync(path.join(UI_DIR, "app.js"), "utf8");
const PAGE_BRIDGE = APP.slice(0, APP.indexOf("})();") + "})();".length);

// What the gallery needs of an element beyond the shared fake: inline style, inserting before a
// child, measuring and scrolling, playing.
if (!Object.getOwnPropertyDescriptor(FakeElement.prototype, "style")) {
  Object.defineProperty(FakeElement.prototype, "style", {
    get() {
      if (!this._style) this._style = {};
      return this._style;
    },
  });
  FakeElement.prototype.insertBefore = function (node, ref) {
    if (node.parentNode) node.parentNode.removeChild(node);
    const i = ref ? this.childNodes.indexOf(ref) : -1;
    node.parentNode = this;
    if (i < 0) this.childNodes.push(node);
    else this.childNodes.splice(i, 0, node);
    return node;
  };
  FakeElement.prototype.scrollTo = function (options) {
    (this.scrolls = this.scrolls || []).push(options);
  };
  FakeElement.prototype.play = function () {
    this.playing = true;
    return Promise.resolve();
  };
  FakeDocument.prototype.addEventListener = function (type, handler) {
    (this.docListeners = this.docListeners || {})[type] = [...((this.docListeners || {})[type] || []), handler];
  };
}

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setImmediate(resolve));
};
// "Near view" for an element and everything inside it, as a scroll that brings it near does.
const within = (node) => (target) => {
  for (let n = target; n; n = n.parentNode) if (n === node) return true;
  return false;
};
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// ---- a small library ----

function photo(fileId, year, month, more = {}) {
  return { owner: "mine", fileId, name: "IMG_" + fileId + ".JPG", kind: "photo", hasThumb: true, hasOriginal: true, originalBytes: 2e6, takenMs: Date.UTC(year, month - 1, 3, 10, 20), year, month, ...more };
}
function video(fileId, year, month, more = {}) {
  return photo(fileId, year, month, { kind: "video", duration: 62.4, name: "VID_" + fileId + ".mp4", originalBytes: 9e6, ...more });
}

const MONTHS = [
  { year: 2026, month: 3, count: 2 },
  { year: 2025, month: 12, count: 3 },
  { year: 2025, month: 2, count: 1 },
];
const ITEMS = {
  202603: [photo("a", 2026, 3), photo("b", 2026, 3)],
  202512: [photo("c", 2025, 12), video("d", 2025, 12), photo("e", 2025, 12, { name: "FullSizeRender.heic" })],
  202502: [photo("f", 2025, 2, { hasOriginal: false })],
};
const SOURCES = [{ owner: "mine", name: "Elena" }];

function library(more = {}) {
  return {
    "gallery.sources": { sources: SOURCES, waitingForKeys: false },
    "gallery.months": { months: MONTHS },
    "gallery.items": (a) => ({ items: ITEMS[a.year * 100 + a.month] || [] }),
    "gallery.thumb": (a) => ({ jpeg: "T-" + a.fileId }),
    "gallery.refresh": {},
    "gallery.cancel": {},
    ...more,
  };
}

// A reply that the test settles itself.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Boots the page's gallery. `replies` maps an agent command to a value, an Error (fails with its
// text), or a function of the arguments giving either (or a promise).
function boot(replies = library(), options = {}) {
  const { doc } = loadHtml(HTML);
  const calls = [];
  const shellEvents = {};
  const windowEvents = {};
  const dialogs = [];
  const clock = { now: 1_000_000, timers: [], seq: 0 };
  let nearView = options.near || (() => true);
  const observers = [];

  async function agent(cmd, args) {
    calls.push({ cmd, args: plain(args) });
    const entry = Object.prototype.hasOwnProperty.call(replies, cmd) ? replies[cmd] : null;
    const reply = typeof entry === "function" ? await entry(plain(args)) : entry;
    if (reply instanceof Error) throw reply.message;
    return reply;
  }

  function addTimer(fn, ms, every) {
    const t = { id: ++clock.seq, fn, due: clock.now + ms, every: every ? ms : 0 };
    clock.timers.push(t);
    return t.id;
  }

  // The engine's "near view" reports: each watched element's state, at once when watched and on
  // every change afterwards.
  class FakeObserver {
    constructor(callback, init) {
      this.callback = callback;
      this.init = init;
      this.watched = new Map();
      observers.push(this);
    }
    observe(target) {
      const near = nearView(target, this.init);
      this.watched.set(target, near);
      Promise.resolve().then(() => this.watched.has(target) && this.callback([{ target, isIntersecting: near }], this));
    }
    unobserve(target) {
      this.watched.delete(target);
    }
    disconnect() {
      this.watched.clear();
    }
  }

  class FakeDate extends Date {
    static now() {
      return clock.now;
    }
  }

  const context = {
    document: doc,
    console,
    Date: FakeDate,
    Intl,
    IntersectionObserver: FakeObserver,
    setTimeout: (fn, ms) => addTimer(fn, ms, false),
    clearTimeout: (id) => (clock.timers = clock.timers.filter((t) => t.id !== id)),
    setInterval: (fn, ms) => addTimer(fn, ms, true),
    addEventListener: (type, fn) => (windowEvents[type] = windowEvents[type] || []).push(fn),
    __QUORVAN__: {
      core: {
        invoke: (command, args) => {
          if (command === "agent_request") return agent(args.cmd, args.args);
          return Promise.reject(`Command ${command} not found`);
        },
        convertFileSrc: (p) => "http://127.0.0.1:9/file?path=" + encodeURIComponent(p),
      },
      event: {
        listen: async (name, handler) => {
          (shellEvents[name] = shellEvents[name] || []).push(handler);
          return () => {};
        },
      },
      dialog: {
        open: async (opts) => {
          dialogs.push(plain(opts));
          const answer = options.folders ? options.folders.shift() : null;
          return answer instanceof Error ? Promise.reject(answer.message) : answer;
        },
      },
    },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(PAGE_BRIDGE, context, { filename: "app.js" });
  for (const src of SCRIPTS) vm.runInContext(fs.readFileSync(path.join(UI_DIR, src), "utf8"), context, { filename: src });

  const $ = (id) => doc.getElementById(id);
  const page = {
    doc,
    $,
    calls,
    dialogs,
    replies,
    sent: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    cmds: () => calls.map((c) => c.cmd),
    clear: () => calls.splice(0),
    emit: (payload) => (shellEvents["agent-event"] || []).forEach((h) => h(payload)),
    progress: (ticket, fields) => page.emit({ event: "gallery.progress", ticket, ...fields }),
    windowEvent: (type) => (windowEvents[type] || []).forEach((h) => h({ type })),
    // What app.js does first on a tab click: the section is shown; then the gallery's handler.
    openTab: async () => {
      $("gallery").hidden = false;
      doc.getElementById("tabs").querySelector('button[data-tab="gallery"]').click();
      await flush();
    },
    leaveTab: () => ($("gallery").hidden = true),
    // Moves the clock on, firing every timer that falls due on the way, in order.
    advance: async (ms) => {
      const end = clock.now + ms;
      for (;;) {
        const due = clock.timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due || a.id - b.id)[0];
        if (!due) break;
        clock.now = due.due;
        if (due.every) due.due += due.every;
        else clock.timers = clock.timers.filter((t) => t !== due);
        due.fn();
        await flush();
      }
      clock.now = end;
      await flush();
    },
    // A scroll: the elements near view are now those that `pred` picks (given the target and
    // the observer's options, whose rootMargin tells how near counts); changes are reported.
    view: async (pred) => {
      nearView = pred;
      for (const o of observers) {
        const changed = [];
        for (const [target, was] of o.watched) {
          const now = pred(target, o.init);
          if (now !== was) {
            o.watched.set(target, now);
            changed.push({ target, isIntersecting: now });
          }
        }
        if (changed.length) o.callback(changed, o);
      }
      await flush();
    },
    key: (key) => {
      let prevented = false;
      for (const h of (doc.docListeners || {}).keydown || []) h({ key, preventDefault: () => (prevented = true) });
      return prevented;
    },
    state: () => ["gal-keys", "gal-empty", "gal-err", "gal-on"].filter((id) => !$(id).hidden),
    sections: () => $("gal-months").children,
    section: (id) => $("gal-months").children.find((s) => s.dataset.month === String(id)),
    cellsOf: (id) => page.section(id).children[1].querySelectorAll(".gal-cell"),
    cell: (fileId) => $("gal-months").find((n) => n.classList.contains("gal-cell") && n.title.includes(fileId)),
    stage: () => $("stage").children,
    bars: () => $("v-bars").children.map((row) => (row.classList.contains("bar-row") ? row.children.map((c) => (c.classList.contains("bar") ? c.children[0].style.width : c.textContent)) : row.textContent)),
  };
  return page;
}

// ================================ the tab ================================

test("nothing is asked until the tab is first opened", async () => {
  const page = boot();
  await flush();
  assert.deepEqual(page.calls, []);
  assert.deepEqual(page.state(), []);
  assert.equal(page.$("gal-busy").hidden, true);
});

test("first open: sources, months, a section per month, then an indexing pass and a reload", async () => {
  const refresh = deferred();
  const page = boot(library({ "gallery.refresh": () => refresh.promise }));
  page.$("gal-scroll").clientWidth = 1332;
  await page.openTab();
  assert.deepEqual(page.state(), ["gal-on"]);
  assert.deepEqual(page.cmds().slice(0, 2), ["gallery.sources", "gallery.months"]);
  assert.deepEqual(page.sent("gallery.months"), [{}]);
  // 1320 pixels of grid: 10 columns of 130.
  const body = page.section(202512).children[1];
  assert.equal(body.style.gridTemplateColumns, "repeat(10, 130px)");
  assert.deepEqual(
    page.sections().map((s) => [s.dataset.month, s.children[0].children.map((c) => c.textContent)]),
    [
      ["202603", ["March 2026", "2"]],
      ["202512", ["December 2025", "3"]],
      ["202502", ["February 2025", "1"]],
    ],
  );
  // Every month was near view: each asked for once with the limit.
  assert.deepEqual(page.sent("gallery.items"), [
    { year: 2026, month: 3, limit: 2000 },
    { year: 2025, month: 12, limit: 2000 },
    { year: 2025, month: 2, limit: 2000 },
  ]);
  assert.deepEqual(page.cellsOf(202603).map((c) => c.title), ["IMG_a.JPG", "IMG_b.JPG"]);
  // The pass runs with the busy note showing, and ends in a reload.
  assert.deepEqual(page.sent("gallery.refresh"), [{}]);
  assert.equal(page.$("gal-busy").hidden, false);
  page.clear();
  refresh.resolve({});
  await flush();
  assert.equal(page.$("gal-busy").hidden, true);
  assert.deepEqual(page.cmds(), ["gallery.sources", "gallery.months"]);
  // A second click on the tab does nothing of the gallery's own.
  page.clear();
  await page.openTab();
  assert.deepEqual(page.calls, []);
});

test("the tab's states after a reload", async () => {
  const markup = '<img src=x onerror="alert(1)">';
  const cases = [
    ["keys", { "gallery.sources": { sources: [], waitingForKeys: true } }, ["gal-keys"], ""],
    ["empty", { "gallery.months": { months: [] } }, ["gal-empty"], ""],
    ["error text unchanged", { "gallery.sources": new Error(markup) }, ["gal-err"], markup],
    ["months fail", { "gallery.months": new Error("the agent is not running") }, ["gal-err"], "the agent is not running"],
    ["no sources field", { "gallery.sources": { waitingForKeys: false } }, ["gal-err"], "the agent's reply to gallery.sources has no sources"],
    ["no months field", { "gallery.months": null }, ["gal-err"], "the agent's reply to gallery.months has no months"],
  ];
  for (const [name, replies, state, text] of cases) {
    const page = boot(library({ ...replies, "gallery.refresh": () => new Promise(() => {}) }));
    await page.openTab();
    assert.deepEqual(page.state(), state, name);
    assert.equal(page.$("gal-err-text").textContent, text, name);
    assert.equal(page.$("gal-err-text").children.length, 0, name);
  }
});

test("empty at once on the first open, then loading while the pass runs, ready after it", async () => {
  let months = [];
  const refresh = deferred();
  const page = boot(library({ "gallery.months": () => ({ months }), "gallery.refresh": () => refresh.promise }));
  await page.openTab();
  assert.deepEqual(page.state(), ["gal-empty"]);
  assert.equal(page.$("gal-busy").hidden, false);
  // A reload while the pass runs finds no months: the loading state shows no panel.
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.deepEqual(page.state(), []);
  months = MONTHS;
  refresh.resolve({});
  await flush();
  assert.deepEqual(page.state(), ["gal-on"]);
});

test("a success after a failure replaces the error panel", async () => {
  let fail = true;
  const page = boot(library({ "gallery.months": () => (fail ? new Error("offline") : { months: MONTHS }) }));
  await page.openTab();
  // The pass's reload failed as well.
  assert.deepEqual(page.state(), ["gal-err"]);
  fail = false;
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.deepEqual(page.state(), ["gal-on"]);
});

test("owner bar: hidden for one source; Everyone, Me, names and Kid for more; a click filters", async () => {
  const one = boot();
  await one.openTab();
  assert.equal(one.$("gal-sources").hidden, true);

  const sources = [
    { owner: "mine", name: "Elena" },
    { owner: "radu", name: "<b>Radu</b>" },
    { owner: "kid1", name: "" },
  ];
  const page = boot(library({ "gallery.sources": () => ({ sources, waitingForKeys: false }) }));
  await page.openTab();
  const bar = page.$("gal-sources");
  assert.equal(bar.hidden, false);
  assert.deepEqual(bar.children.map((b) => [b.textContent, b.className]), [
    ["Everyone", "seg on"],
    ["Me", "seg"],
    ["<b>Radu</b>", "seg"],
    ["Kid", "seg"],
  ]);
  page.clear();
  bar.children[2].click();
  await flush();
  assert.deepEqual(page.sent("gallery.months"), [{ owners: ["radu"] }]);
  assert.deepEqual(page.sent("gallery.items")[0], { owners: ["radu"], year: 2026, month: 3, limit: 2000 });
  assert.deepEqual(bar.children.map((b) => b.className), ["seg", "seg", "seg on", "seg"]);

  // The chosen owner is no longer listed: the next reload falls back to everyone.
  sources.splice(1, 1);
  page.clear();
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.deepEqual(page.sent("gallery.months"), [{}]);
  assert.equal(bar.children[0].className, "seg on");
});

test("a reload with the same months and geometry leaves the grid; a changed count redraws and refetches", async () => {
  let months = MONTHS;
  const page = boot(library({ "gallery.months": () => ({ months }) }));
  await page.openTab();
  const before = page.sections()[0];
  const img = page.cellsOf(202603)[0].children[0];
  assert.equal(img.tagName, "IMG");
  page.clear();
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.equal(page.sections()[0], before);
  assert.deepEqual(page.sent("gallery.items"), []);
  assert.deepEqual(page.sent("gallery.thumb"), []);

  months = [{ year: 2026, month: 3, count: 3 }, MONTHS[1], MONTHS[2]];
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.notEqual(page.sections()[0], before);
  // Only the changed month is asked for again; every visible thumbnail is fetched anew.
  assert.deepEqual(page.sent("gallery.items"), [{ year: 2026, month: 3, limit: 2000 }]);
  assert.equal(page.sent("gallery.thumb").length, 6);
});

test("placeholders: the height the cells will need, watched until the month loads", async () => {
  const page = boot(library({ "gallery.items": () => new Promise(() => {}) }), { near: () => false });
  page.$("gal-scroll").clientWidth = 412; // 400 pixels: 3 columns of 132
  await page.openTab();
  const body = page.section(202512).children[1];
  assert.equal(body.style.gridTemplateColumns, "repeat(3, 132px)");
  assert.equal(body.style.minHeight, 1 * (132 + 2) + 14 + "px");
  assert.deepEqual(page.sent("gallery.items"), []);
  await page.view((t) => t === body);
  assert.deepEqual(page.sent("gallery.items"), [{ year: 2025, month: 12, limit: 2000 }]);
});

test("a month above 2000 items waits with the height of the 2000 cells it will show", async () => {
  const items = Array.from({ length: 2000 }, (_, i) => photo("m" + i, 2024, 6, { hasThumb: false }));
  const months = [
    { year: 2024, month: 7, count: 3000 },
    { year: 2024, month: 6, count: 5 },
  ];
  const page = boot(library({ "gallery.months": { months }, "gallery.items": { items } }), { near: () => false });
  page.$("gal-scroll").clientWidth = 1332; // 10 columns of 130
  await page.openTab();
  const body = page.section(202407).children[1];
  assert.equal(body.style.minHeight, GalleryLogic.placeholderHeight(2000, 10, 130) + "px");
  assert.equal(page.section(202406).children[1].style.minHeight, GalleryLogic.placeholderHeight(5, 10, 130) + "px");
});

test("a failed month load is asked again when the body comes near view again", async () => {
  let fail = true;
  const page = boot(library({ "gallery.items": (a) => (fail ? new Error("offline") : { items: ITEMS[a.year * 100 + a.month] }) }), {
    near: () => false,
  });
  await page.openTab();
  const body = page.section(202603).children[1];
  await page.view(within(body));
  assert.equal(page.cellsOf(202603).length, 0);
  fail = false;
  await page.view(() => false);
  await page.view(within(body));
  assert.equal(page.sent("gallery.items").length, 2);
  assert.equal(page.cellsOf(202603).length, 2);
  assert.equal(body.style.minHeight, "");
});

test("a month reply for a month no longer listed is dropped", async () => {
  let months = MONTHS;
  const items = deferred();
  const page = boot(library({ "gallery.months": () => ({ months }), "gallery.items": () => items.promise }), { near: () => false });
  await page.openTab();
  await page.view((t) => t === page.section(202603).children[1]);
  months = MONTHS.slice(1);
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  items.resolve({ items: ITEMS[202603] });
  await flush();
  // Opening a cell of another month now shows only that month's items: March was not stored.
  assert.equal(page.section(202603), undefined);
});

// How far from the visible part each element is, in pixels; an observer reports an element near
// when that distance is within its margin. Elements not listed are far away.
function distances(map) {
  return (target, init) => map.has(target) && map.get(target) <= parseInt(init.rootMargin, 10);
}

test("only rows near view have cells: far rows and months keep their height and let thumbnails go", async () => {
  const items = Array.from({ length: 40 }, (_, i) => photo("r" + i, 2026, 3));
  const page = boot(library({ "gallery.months": { months: [{ year: 2026, month: 3, count: 40 }] }, "gallery.items": { items } }));
  page.$("gal-scroll").clientWidth = 612; // 4 columns of 148: six rows (24 cells) to a run
  await page.openTab();
  const body = page.section(202603).children[1];
  const runs = body.children;
  assert.deepEqual(runs.map((r) => [r.className, r.children.length, r.style.height]), [
    ["gal-chunk", 24, 6 * 150 - 2 + "px"],
    ["gal-chunk", 16, 4 * 150 - 2 + "px"],
  ]);
  assert.deepEqual(runs.map((r) => [r.style.gridTemplateColumns, r.style.gridAutoRows]), [
    ["repeat(4, 148px)", "148px"],
    ["repeat(4, 148px)", "148px"],
  ]);
  assert.equal(page.sent("gallery.thumb").length, 40);

  // Scrolled so that the second run lies 2000 pixels away: its cells and thumbnails go, its
  // height stays, and nothing is asked for it.
  page.clear();
  const near = new Map([[body, 0], [runs[0], 0], [runs[1], 2000]]);
  for (const cell of runs[0].children) near.set(cell, 0);
  await page.view(distances(near));
  assert.deepEqual(runs.map((r) => [r.children.length, r.style.height]), [
    [24, 898 + "px"],
    [0, 598 + "px"],
  ]);
  assert.deepEqual(page.calls, []);

  // The whole month far away: an empty block as high as its ten rows of cells with padding.
  await page.view(() => false);
  assert.deepEqual(body.children, []);
  assert.equal(body.style.height, 10 * 150 - 2 + 14 + "px");
  assert.equal(page.cellsOf(202603).length, 0);

  // Back near: the runs and cells are made again and the thumbnails fetched anew.
  await page.view(() => true);
  assert.equal(body.style.height, "");
  assert.equal(page.cellsOf(202603).length, 40);
  assert.equal(page.sent("gallery.thumb").length, 40);
  assert.equal(page.cellsOf(202603).filter((c) => c.children[0] && c.children[0].tagName === "IMG").length, 40);

  // Another tab hides the grid, which takes it out of view: the cells and thumbnails stay.
  page.clear();
  page.leaveTab();
  await page.view(() => false);
  assert.equal(page.cellsOf(202603).filter((c) => c.children[0] && c.children[0].tagName === "IMG").length, 40);
  await page.openTab();
  await page.view(() => true);
  assert.deepEqual(page.calls, []);
});

test("runs in reach are filled from their measured place; only cells near view ask at once", async () => {
  // An engine that measures, scrolled into a month: the grid's visible part spans 0 to 600 px
  // and the month's runs of six rows (150 px a row) start at -1000 px, one below the other. The
  // reports agree for months and runs but call no cell near, so the thumbnails asked for are
  // those that the page worked out from the runs' places alone.
  const RUN_PX = 6 * 150;
  FakeElement.prototype.getBoundingClientRect = function () {
    if (this.id === "gal-scroll") return { top: 0, bottom: 600, height: 600 };
    if (this.classList.contains("gal-chunk")) {
      const top = -1000 + this.parentNode.children.indexOf(this) * RUN_PX;
      return { top, bottom: top + parseFloat(this.style.height), height: parseFloat(this.style.height) };
    }
    return { top: 1e6, bottom: 1e6, height: 0 };
  };
  try {
    const items = Array.from({ length: 120 }, (_, i) => photo("p" + i, 2026, 3));
    const page = boot(library({ "gallery.months": { months: [{ year: 2026, month: 3, count: 120 }] }, "gallery.items": { items } }), {
      near: (target, init) => {
        if (target.classList.contains("gal-body")) return true;
        if (!target.classList.contains("gal-chunk")) return false;
        const box = target.getBoundingClientRect();
        const margin = parseInt(init.rootMargin, 10);
        return box.top < 600 + margin && box.bottom > -margin;
      },
    });
    page.$("gal-scroll").clientWidth = 612; // 4 columns of 148: 24 cells to a run
    await page.openTab();
    const runs = page.section(202603).children[1].children;
    // Runs within 1200 px of the view (starting at -1000, -100, 800 and 1700) have cells; the
    // one starting at 2600 has none.
    assert.deepEqual(runs.map((r) => r.children.length), [24, 24, 24, 24, 0]);
    // In the first run only the last two rows (at -400 and -250) lie within 300 px: the first
    // cells queued, and so the first six asked for, are the first of those rows.
    assert.deepEqual(page.sent("gallery.thumb").map((a) => a.fileId), ["p16", "p17", "p18", "p19", "p20", "p21"]);
  } finally {
    delete FakeElement.prototype.getBoundingClientRect;
  }
});

test("a month of more than 2000 items draws its first 2000 cells under its full count", async () => {
  const items = Array.from({ length: 2000 }, (_, i) => photo("m" + i, 2024, 7, { hasThumb: false }));
  const page = boot(library({ "gallery.months": { months: [{ year: 2024, month: 7, count: 2613 }] }, "gallery.items": { items } }));
  page.$("gal-scroll").clientWidth = 1332;
  await page.openTab();
  assert.deepEqual(page.section(202407).children[0].children.map((c) => c.textContent), ["July 2024", "2613"]);
  assert.deepEqual(page.sent("gallery.items"), [{ year: 2024, month: 7, limit: 2000 }]);
  const cells = page.cellsOf(202407);
  assert.equal(cells.length, 2000);
  assert.equal(cells[1999].title, "IMG_m1999.JPG");
  // 200 rows of 10, in runs of six rows: 34 runs, the last of two rows.
  const runs = page.section(202407).children[1].children;
  assert.equal(runs.length, 34);
  assert.equal(runs[33].style.height, 2 * 132 - 2 + "px");
  assert.equal(page.$("gal-years").children[0].children[0].children[1].textContent, "2613");
});

test("cells: tooltip, play mark and length; no thumbnail asked for an item without one", async () => {
  const items = [video("v", 2026, 3, { name: null, duration: 3723 }), photo("p", 2026, 3, { hasThumb: false }), photo("q", 2026, 3)];
  const page = boot(library({ "gallery.months": { months: [{ year: 2026, month: 3, count: 3 }] }, "gallery.items": { items } }));
  await page.openTab();
  const [v, p, q] = page.cellsOf(202603);
  assert.equal(v.title, "");
  assert.deepEqual(v.children.map((c) => [c.className, c.textContent || c.src]), [
    ["", "data:image/jpeg;base64,T-v"],
    ["gal-play", "▶"],
    ["gal-dur", "1:02:03"],
  ]);
  assert.equal(v.children[0].alt, "");
  assert.deepEqual(p.children, []);
  assert.equal(q.children[0].src, "data:image/jpeg;base64,T-q");
  assert.deepEqual(page.sent("gallery.thumb").map((a) => a.fileId).sort(), ["q", "v"]);
});

test("thumbnails: at most six at once, the latest arrivals first, cells gone from view skipped", async () => {
  const items = Array.from({ length: 10 }, (_, i) => photo("x" + i, 2026, 3));
  const pending = [];
  const page = boot(
    library({
      "gallery.months": { months: [{ year: 2026, month: 3, count: 10 }] },
      "gallery.items": { items },
      "gallery.thumb": (a) => {
        const d = deferred();
        pending.push({ fileId: a.fileId, d });
        return d.promise;
      },
    }),
  );
  await page.openTab();
  // Each report is served as it comes while fewer than six are in flight; the other four wait.
  assert.deepEqual(pending.map((p) => p.fileId), ["x0", "x1", "x2", "x3", "x4", "x5"]);
  // The user scrolls: only x6 and x9 are still near view.
  await page.view((t) => !t.classList.contains("gal-cell") || ["IMG_x6.JPG", "IMG_x9.JPG"].includes(t.title));
  pending[0].d.resolve({ jpeg: "A" });
  await flush();
  // The latest queued cell still near view goes first.
  assert.equal(pending[6].fileId, "x9");
  pending[1].d.reject("offline");
  await flush();
  assert.equal(pending[7].fileId, "x6");
  for (const p of pending.slice(2)) p.d.resolve({ jpeg: "B" });
  await flush();
  assert.equal(pending.length, 8);
  // The failed one is asked again when it comes near view again.
  await page.view((t) => !t.classList.contains("gal-cell") || t.title === "IMG_x1.JPG");
  assert.equal(pending.length, 9);
  assert.equal(pending[8].fileId, "x1");
});

test("gallery.indexed: a burst gives one reload 800 ms after its first event, also before the first open", async () => {
  const page = boot();
  page.emit({ event: "gallery.indexed" });
  await page.advance(300);
  page.emit({ event: "gallery.indexed" });
  await page.advance(400);
  page.emit({ event: "gallery.indexed" });
  assert.deepEqual(page.calls, []);
  await page.advance(100);
  assert.deepEqual(page.cmds().filter((c) => c === "gallery.sources"), ["gallery.sources"]);
  // Laid out for 600 pixels while the tab is not displayed.
  assert.equal(page.section(202603).children[1].style.gridTemplateColumns, "repeat(4, 148px)");
  await page.advance(5000);
  assert.equal(page.sent("gallery.sources").length, 1);
  // The first open lays the grid out for the real width.
  page.$("gal-scroll").clientWidth = 1332;
  await page.openTab();
  assert.equal(page.section(202603).children[1].style.gridTemplateColumns, "repeat(10, 130px)");
});

test("every 60 s while shown and opened: an indexing pass, and a reload as well while waiting for keys", async () => {
  let waiting = false;
  const page = boot(library({ "gallery.sources": () => ({ sources: SOURCES, waitingForKeys: waiting }) }));
  await page.advance(60000);
  assert.deepEqual(page.calls, [], "never opened");
  await page.openTab();
  page.clear();
  page.leaveTab();
  await page.advance(60000);
  assert.deepEqual(page.calls, [], "not shown");
  page.$("gallery").hidden = false;
  await page.advance(60000);
  assert.deepEqual(page.cmds(), ["gallery.refresh", "gallery.sources", "gallery.months"]);
  waiting = true;
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.deepEqual(page.state(), ["gal-keys"]);
  page.clear();
  const refresh = deferred();
  page.replies["gallery.refresh"] = () => refresh.promise;
  await page.advance(60000 - 800);
  assert.deepEqual(page.cmds(), ["gallery.refresh", "gallery.sources"]);
  // A tick while the pass still runs starts no second pass.
  page.clear();
  await page.advance(60000);
  assert.deepEqual(page.cmds(), ["gallery.sources"]);
});

test("the keys state forgets the months; the next ready reload draws the grid anew", async () => {
  let waiting = false;
  const page = boot(library({ "gallery.sources": () => ({ sources: SOURCES, waitingForKeys: waiting }) }));
  await page.openTab();
  const before = page.sections()[0];
  waiting = true;
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.deepEqual(page.state(), ["gal-keys"]);
  waiting = false;
  page.clear();
  page.emit({ event: "gallery.indexed" });
  await page.advance(800);
  assert.deepEqual(page.state(), ["gal-on"]);
  assert.notEqual(page.sections()[0], before);
  assert.equal(page.sent("gallery.items").length, 3);
});

test("a window resize redraws the grid 200 ms after the last one, only when the width changed", async () => {
  const page = boot();
  page.$("gal-scroll").clientWidth = 612;
  await page.openTab();
  const first = page.sections()[0];
  page.$("gal-scroll").clientWidth = 1332;
  page.windowEvent("resize");
  await page.advance(150);
  page.windowEvent("resize");
  await page.advance(150);
  assert.equal(page.sections()[0], first);
  await page.advance(50);
  assert.notEqual(page.sections()[0], first);
  assert.equal(page.section(202603).children[1].style.gridTemplateColumns, "repeat(10, 130px)");
  const second = page.sections()[0];
  page.windowEvent("resize");
  await page.advance(200);
  assert.equal(page.sections()[0], second);
});

test("a width changed while another tab was shown is laid out when the tab shows again", async () => {
  const page = boot();
  page.$("gal-scroll").clientWidth = 1100 - 190 + 12;
  await page.openTab();
  assert.equal(page.section(202603).children[1].style.gridTemplateColumns, "repeat(6, 150px)");
  page.leaveTab();
  page.$("gal-scroll").clientWidth = 640 - 190 + 12;
  page.windowEvent("resize");
  await page.advance(200);
  const before = page.sections()[0];
  page.clear();
  await page.openTab();
  // Laid out for 450 pixels before the first frame, not at the next minute's reload.
  assert.equal(page.section(202603).children[1].style.gridTemplateColumns, "repeat(3, 148px)");
  assert.notEqual(page.sections()[0], before);
  assert.deepEqual(page.calls.filter((c) => c.cmd !== "gallery.items" && c.cmd !== "gallery.thumb"), []);
  // Shown again at the same width, the grid stays as it is.
  const same = page.sections()[0];
  page.leaveTab();
  await page.openTab();
  assert.equal(page.sections()[0], same);
});

test("year list: the newest year open; a click opens a year, keeps the others and scrolls to its newest month", async () => {
  const page = boot();
  await page.openTab();
  const rows = () => page.$("gal-years").children.map((li) => li.children[0].className + ":" + li.children[0].children.map((s) => s.textContent).join("="));
  assert.deepEqual(rows(), ["gal-year:2026=2", "gal-month:March=2", "gal-year:2025=4"]);
  page.section(202512).offsetTop = 480;
  page.$("gal-years").children[2].children[0].click();
  assert.deepEqual(rows(), ["gal-year:2026=2", "gal-month:March=2", "gal-year:2025=4", "gal-month:December=3", "gal-month:February=1"]);
  assert.deepEqual(plain(page.$("gal-scroll").scrolls), [{ top: 480, behavior: "smooth" }]);
  page.section(202502).offsetTop = 900;
  page.$("gal-years").children[4].children[0].click();
  assert.deepEqual(plain(page.$("gal-scroll").scrolls[1]), { top: 900, behavior: "smooth" });
});

// ================================ the viewer ================================

// A page with the whole library loaded and the viewer open on `fileId`; gallery.open stays
// pending unless the test answers it (`opens` lists them by ticket).
async function viewerOn(fileId, more = {}, options = {}) {
  const opens = {};
  const page = boot(
    library({
      "gallery.open": (a) => {
        const d = deferred();
        opens[a.ticket] = { ...a, d };
        return d.promise;
      },
      ...more,
    }),
    options,
  );
  await page.openTab();
  page.clear();
  page.cell(fileId).click();
  await flush();
  page.opens = opens;
  return page;
}

test("opening asks for the current original and its small photo neighbours, never a neighbouring video", async () => {
  const page = await viewerOn("c");
  assert.equal(page.$("viewer").hidden, false);
  // Items in grid order: a b | c d e | f. At c the neighbours are b (photo) and d (video).
  assert.deepEqual(page.sent("gallery.open"), [
    { owner: "mine", fileId: "c", ticket: "open-1" },
    { owner: "mine", fileId: "b", ticket: "open-2" },
  ]);
  assert.equal(page.$("v-pos").textContent, "IMG_c.JPG · 3 / 6");
  assert.equal(page.$("v-title").textContent, GalleryLogic.viewerTitle(ITEMS[202512][0].takenMs));
  assert.equal(page.$("v-prev").disabled, false);
  assert.equal(page.$("v-save").disabled, false);
  // Loading: the thumbnail as backdrop with a spinner, and the two bars at their start.
  const [backdrop, over] = page.stage();
  assert.equal(backdrop.src, "data:image/jpeg;base64,T-c");
  assert.equal(over.children[0].className, "spinner");
  assert.equal(page.$("v-bars").hidden, false);
  assert.deepEqual(page.bars(), [
    ["Downloading: 0 B", "0%", ""],
    ["Overall", "0%", "0%"],
  ]);
});

test("stepping drops the item that left the window and cancels its load; tickets keep counting", async () => {
  const page = await viewerOn("a");
  assert.deepEqual(page.sent("gallery.open").map((a) => a.fileId + ":" + a.ticket), ["a:open-1", "b:open-2"]);
  assert.equal(page.$("v-prev").disabled, true);
  page.clear();
  page.$("v-next").click();
  await flush();
  // At b: a and c are its neighbours, both photos; b keeps its load.
  assert.deepEqual(page.sent("gallery.open").map((a) => a.fileId + ":" + a.ticket), ["c:open-3"]);
  assert.deepEqual(page.sent("gallery.cancel"), []);
  page.clear();
  page.$("v-next").click();
  await flush();
  // At c: a leaves (cancelled), d is a video neighbour (not loaded).
  assert.deepEqual(page.sent("gallery.cancel"), [{ ticket: "open-1" }]);
  assert.deepEqual(page.sent("gallery.open"), []);
  page.clear();
  page.$("v-next").click();
  await flush();
  // At d (the video, current now): b leaves, d and e are loaded.
  assert.deepEqual(page.sent("gallery.cancel"), [{ ticket: "open-2" }]);
  assert.deepEqual(page.sent("gallery.open").map((a) => a.fileId + ":" + a.ticket), ["d:open-4", "e:open-5"]);
  // A reply to a cancelled ticket changes nothing.
  page.opens["open-1"].d.resolve({ path: "/g/a.jpg" });
  await flush();
  assert.equal(page.stage()[0].src, "data:image/jpeg;base64,T-d");
});

test("the last item disables next and the arrow key does nothing; keys suppress their default action", async () => {
  const page = await viewerOn("f");
  assert.equal(page.$("v-next").disabled, true);
  assert.equal(page.$("v-pos").textContent, "IMG_f.JPG · 6 / 6");
  page.clear();
  assert.equal(page.key("ArrowRight"), true);
  await flush();
  assert.equal(page.$("v-pos").textContent, "IMG_f.JPG · 6 / 6");
  page.key("ArrowLeft");
  await flush();
  assert.equal(page.$("v-pos").textContent, "5 / 6");
  assert.equal(page.key("a"), false);
  page.key("Escape");
  assert.equal(page.$("viewer").hidden, true);
  assert.equal(page.key("ArrowLeft"), false);
});

test("an item without its original shows its thumbnail with the note, no bars and a disabled Save to…", async () => {
  const page = await viewerOn("f");
  const [backdrop, over] = page.stage();
  assert.equal(backdrop.src, "data:image/jpeg;base64,T-f");
  assert.equal(over.textContent, "The original is not in the cloud yet.");
  assert.ok(over.children[0].classList.contains("v-text"));
  assert.equal(page.$("v-bars").hidden, true);
  assert.equal(page.$("v-save").disabled, true);
  assert.ok(!page.sent("gallery.open").some((a) => a.fileId === "f"));
});

test("a ready photo shows its local file; a ready video plays; progress draws do not restart it", async () => {
  const page = await viewerOn("c");
  page.opens["open-1"].d.resolve({ path: "/data/Quorvan/gallery/mine/c.jpg" });
  await flush();
  const [img] = page.stage();
  assert.equal(img.tagName, "IMG");
  assert.equal(img.src, "http://127.0.0.1:9/file?path=%2Fdata%2FQuorvan%2Fgallery%2Fmine%2Fc.jpg");
  assert.equal(page.$("v-bars").hidden, true);

  page.$("v-next").click();
  await flush();
  const ticket = page.sent("gallery.open").find((a) => a.fileId === "d").ticket;
  page.opens[ticket].d.resolve({ path: "/data/Quorvan/gallery/mine/d.mp4" });
  await flush();
  const [media] = page.stage();
  assert.equal(media.tagName, "VIDEO");
  assert.equal(media.controls, true);
  assert.equal(media.playing, true);
  // A neighbour's progress and the refreshed list leave the playing video in place.
  const e = page.sent("gallery.open").find((a) => a.fileId === "e").ticket;
  page.progress(e, { step: "downloading", stepPercent: 40, overallPercent: 30, bytesDone: 4, bytesTotal: 10 });
  await flush();
  assert.equal(page.stage()[0], media);
});

test("an original the web view cannot draw shows its thumbnail and the note", async () => {
  const page = await viewerOn("e");
  assert.equal(page.$("v-pos").textContent, "5 / 6", "a generic name is not shown");
  const ticket = page.sent("gallery.open").find((a) => a.fileId === "e").ticket;
  page.opens[ticket].d.resolve({ path: "/g/e.heic" });
  await flush();
  page.stage()[0].dispatch("error");
  await flush();
  const [thumb, note] = page.stage();
  assert.equal(thumb.src, "data:image/jpeg;base64,T-e");
  assert.equal(note.textContent, "This computer's viewer cannot show this format. Use Save to… to open it in another app.");
  assert.equal(page.$("v-save").disabled, false);
});

test("a failed load shows its text and Try again loads it anew with a new ticket", async () => {
  const page = await viewerOn("a");
  page.opens["open-1"].d.reject("<i>no network</i>");
  await flush();
  const over = page.stage()[1];
  assert.deepEqual(over.children.map((c) => c.textContent), ["Couldn't load this one.", "<i>no network</i>", "Try again"]);
  // Both lines stand on a backing of their own, so that a bright picture behind leaves them readable.
  assert.deepEqual(over.children.map((c) => c.classList.contains("v-text")), [true, true, false]);
  page.clear();
  over.children[2].click();
  await flush();
  assert.deepEqual(page.sent("gallery.open"), [{ owner: "mine", fileId: "a", ticket: "open-3" }]);
  assert.equal(page.stage()[1].children[0].className, "spinner");
});

test("progress: bars never move back; decrypting starts its own bar; the speed is smoothed", async () => {
  const page = await viewerOn("a");
  const send = (fields) => page.progress("open-1", fields);
  send({ step: "downloading", stepPercent: 10, overallPercent: 92, bytesDone: 1e6, bytesTotal: 10e6 });
  await page.advance(1000);
  send({ step: "downloading", stepPercent: 5, overallPercent: 78, bytesDone: 500e3, bytesTotal: 10e6 });
  await flush();
  // The bytes went back (a retry): shown bytes and bars hold, and no speed is shown.
  assert.deepEqual(page.bars(), [
    ["Downloading: 1.0 MB / 10.0 MB", "10%", ""],
    ["Overall", "92%", "92%"],
  ]);
  await page.advance(1000);
  send({ step: "downloading", stepPercent: 50, overallPercent: 95, bytesDone: 5e6, bytesTotal: 10e6 });
  await flush();
  assert.deepEqual(page.bars()[0], ["Downloading: 5.0 MB / 10.0 MB @ 2.0 MB/s", "50%", ""]);
  send({ step: "decrypting", stepPercent: 20, overallPercent: 90 });
  await flush();
  assert.deepEqual(page.bars(), [
    ["Decrypting…", "20%", "20%"],
    ["Overall", "95%", "95%"],
  ]);
  // A neighbour's progress does not draw over the current item; an unknown ticket changes nothing.
  page.progress("open-2", { step: "downloading", stepPercent: 70, overallPercent: 70, bytesDone: 7, bytesTotal: 10 });
  page.progress("open-99", { step: "decrypting", stepPercent: 99, overallPercent: 99 });
  await flush();
  assert.deepEqual(page.bars()[1], ["Overall", "95%", "95%"]);
});

test("closing cancels every load in flight and a running save, and forgets the phases", async () => {
  const save = deferred();
  const page = await viewerOn("b", { "gallery.save": () => save.promise }, { folders: ["/home/ana/Pictures"] });
  page.$("v-save").click();
  await flush();
  page.clear();
  page.$("v-close").click();
  await flush();
  assert.equal(page.$("viewer").hidden, true);
  assert.deepEqual(page.stage(), []);
  assert.deepEqual(page.sent("gallery.cancel").map((a) => a.ticket).sort(), ["open-1", "open-2", "open-3", "save-4"]);
  // Late replies change nothing; the next open loads anew.
  page.opens["open-1"].d.resolve({ path: "/g/b.jpg" });
  save.resolve({ path: "/home/ana/Pictures/b.jpg" });
  await flush();
  page.clear();
  page.cell("b").click();
  await flush();
  assert.deepEqual(page.sent("gallery.open").map((a) => a.ticket), ["open-5", "open-6", "open-7"]);
  assert.equal(page.$("v-saved").textContent, "");
  assert.equal(page.$("v-save").disabled, false);
});

test("Save to…: the folder dialog, the bars while saving, then the file's name", async () => {
  const save = deferred();
  const page = await viewerOn("a", { "gallery.save": () => save.promise }, { folders: ["C:\\Users\\Ana\\Saved"] });
  page.$("v-save").click();
  await flush();
  assert.deepEqual(page.dialogs, [{ directory: true, multiple: false, title: "Choose a folder for the original" }]);
  assert.deepEqual(page.sent("gallery.save"), [{ owner: "mine", fileId: "a", dir: "C:\\Users\\Ana\\Saved", ticket: "save-3" }]);
  assert.equal(page.$("v-save").disabled, true);
  page.progress("save-3", { step: "downloading", stepPercent: 50, overallPercent: 40, bytesDone: 1e6, bytesTotal: 2e6 });
  await flush();
  assert.deepEqual(page.bars(), ["Saving", ["Downloading: 1.0 MB / 2.0 MB", "50%", ""], ["Overall", "40%", "40%"]]);
  save.resolve({ path: "C:\\Users\\Ana\\Saved\\IMG_a.JPG" });
  await flush();
  assert.equal(page.$("v-saved").textContent, "Saved: IMG_a.JPG");
  assert.equal(page.$("v-save").disabled, false);
  assert.equal(page.$("v-bars").hidden, false, "the current item still loads");
});

test("a cancelled folder dialog changes nothing; a failed save shows its text", async () => {
  const page = await viewerOn("a", { "gallery.save": new Error("The folder does not exist: /x") }, { folders: [null, "/x"] });
  page.$("v-save").click();
  await flush();
  assert.deepEqual(page.sent("gallery.save"), []);
  assert.equal(page.dialogs.length, 1);
  page.$("v-save").click();
  await flush();
  assert.equal(page.$("v-saved").textContent, "The folder does not exist: /x");
  // The tickets: open-1 and open-2, then save-3 (the cancelled dialog took none).
  assert.equal(page.sent("gallery.save")[0].ticket, "save-3");
});

test("a save that ends after a step shows its result on the item now current", async () => {
  const save = deferred();
  const page = await viewerOn("a", { "gallery.save": () => save.promise }, { folders: ["/home/ana"] });
  page.$("v-save").click();
  await flush();
  page.$("v-next").click();
  await flush();
  // The step cleared the save display: no Saving bars, Save to… usable.
  assert.equal(page.$("v-save").disabled, false);
  assert.notEqual(page.bars()[0], "Saving");
  save.resolve({ path: "/home/ana/IMG_a.JPG" });
  await flush();
  assert.equal(page.$("v-pos").textContent, "IMG_b.JPG · 2 / 6");
  assert.equal(page.$("v-saved").textContent, "Saved: IMG_a.JPG");
});

test("stepping crosses into a month that loads while the viewer is open", async () => {
  // Only March is near view at first; December loads when the viewer asks for the months around b.
  const page = boot(
    library({ "gallery.open": () => new Promise(() => {}) }),
    { near: (t) => !t.classList.contains("gal-body") || t.dataset.month === "202603" },
  );
  await page.openTab();
  assert.deepEqual(page.sent("gallery.items").map((a) => a.month), [3]);
  page.cell("b").click();
  await flush();
  // The months before and after March: December is loaded, the list grows.
  assert.deepEqual(page.sent("gallery.items").map((a) => a.month), [3, 12]);
  assert.equal(page.$("v-pos").textContent, "IMG_b.JPG · 2 / 5");
  assert.equal(page.$("v-next").disabled, false);
  page.$("v-next").click();
  await flush();
  assert.equal(page.$("v-pos").textContent, "IMG_c.JPG · 3 / 6");
  assert.deepEqual(page.sent("gallery.items").map((a) => a.month), [3, 12, 2]);
});

test("the viewer's thumbnail cache: no second ask for a cached item, emptied past 40 entries", async () => {
  const many = Array.from({ length: 45 }, (_, i) => photo("m" + i, 2026, 3, { hasOriginal: false }));
  const page = boot(
    library({ "gallery.months": { months: [{ year: 2026, month: 3, count: 45 }] }, "gallery.items": { items: many } }),
    { near: (t) => !t.classList.contains("gal-cell") },
  );
  await page.openTab();
  page.cell("m0").click();
  await flush();
  for (let i = 0; i < 44; i++) {
    page.$("v-next").click();
    await flush();
  }
  // The latest items are cached: stepping back over them asks nothing.
  page.clear();
  for (let i = 0; i < 3; i++) {
    page.$("v-prev").click();
    await flush();
  }
  assert.equal(page.$("v-pos").textContent, "IMG_m41.JPG · 42 / 45");
  assert.deepEqual(page.sent("gallery.thumb"), []);
  // The first ones were dropped when the cache was emptied, so they are asked again.
  for (let i = 0; i < 41; i++) {
    page.$("v-prev").click();
    await flush();
  }
  assert.equal(page.$("v-pos").textContent, "IMG_m0.JPG · 1 / 45");
  assert.ok(page.sent("gallery.thumb").some((a) => a.fileId === "m0"));
});

test("while another tab is shown the viewer stays open but its keys leave the other screen alone", async () => {
  const page = await viewerOn("b");
  page.leaveTab();
  assert.equal(page.key("ArrowLeft"), false);
  assert.equal(page.key("Escape"), false);
  await flush();
  assert.equal(page.$("viewer").hidden, false);
  // Its loads go on and it is there again with the Gallery tab.
  page.opens["open-1"].d.resolve({ path: "/g/b.jpg" });
  await flush();
  page.$("gallery").hidden = false;
  assert.equal(page.stage()[0].tagName, "IMG");
  assert.equal(page.$("v-pos").textContent, "IMG_b.JPG · 2 / 6");
});

test("an open or save reply without a path is a failure with a text", async () => {
  const page = await viewerOn("a", { "gallery.save": {} }, { folders: ["/home/ana"] });
  page.opens["open-1"].d.resolve({});
  await flush();
  assert.equal(page.stage()[1].children[1].textContent, "the agent's reply to gallery.open has no path");
  page.$("v-save").click();
  await flush();
  assert.equal(page.$("v-saved").textContent, "the agent's reply to gallery.save has no path");
});
