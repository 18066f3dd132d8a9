"use strict";
// The page frame and the Media screen, run from the real index.html and the real scripts in
// their load order over a fake document and a fake shell bridge.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadHtml } = require("./fake-dom.js");
const UI_DIR = path.join(__dirname, "..");

const HTML = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8");
const SVG = '<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="29" height="29" viewBox="0 0 29 29"></svg>';

const FRAME_SCRIPTS = ["whatsnew.js", "storage-logic.js", "ux-logic.js", "mode-logic.js", "app.js"];

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
};
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

const LINKED = {
  linked: true,
  name: "Ana",
  pairs: [
    { id: "m1", name: "Media", root: "C:\\Users\\Ana\\Pictures", paused: false, kind: "media", mode: "copy" },
    { id: "d1", name: "Documents", root: "D:\\Papers", paused: false, kind: "documents", mode: "copy" },
    { id: "k1", name: "Media", root: "E:\\Kid", paused: true, kind: "kid" },
  ],
  schedule: { sync_every_min: 15, queued_files: 3 },
};

// Boots the page. `replies` maps an agent command to a value, an Error (fails with its text),
// or a function of the arguments giving either (or a promise).
function boot(replies = {}, options = {}) {
  const { doc, scripts } = loadHtml(HTML);
  const calls = [];
  const shellEvents = {};
  const windowEvents = {};
  const timers = [];
  const dialogs = [];
  const asks = [];
  const invokes = [];

  async function agent(cmd, args) {
    calls.push({ cmd, args: plain(args) });
    const entry = Object.prototype.hasOwnProperty.call(replies, cmd) ? replies[cmd] : null;
    const reply = typeof entry === "function" ? await entry(plain(args)) : entry;
    if (reply instanceof Error) throw reply.message;
    return reply;
  }

  const context = {
    document: doc,
    navigator: { languages: ["en-GB"], language: "en-GB" },
    console,
    setTimeout,
    clearTimeout,
    setInterval: (fn, ms) => timers.push({ fn, ms }),
    addEventListener: (type, fn) => (windowEvents[type] = windowEvents[type] || []).push(fn),
    DOMParser: class {
      parseFromString(text, type) {
        const svg = doc.createElement("svg");
        svg.namespaceURI = "http://www.w3.org/2000/svg";
        svg.localName = "svg";
        svg.source = text;
        svg.type = type;
        return { documentElement: svg, getElementsByTagName: () => [] };
      }
    },
    __QUORVAN__: {
      core: {
        invoke: (command, args) => {
          invokes.push(command);
          if (command === "agent_request") return agent(args.cmd, args.args);
          if (command === "qr_svg") {
            const svg = options.qrSvg ? options.qrSvg(args.text) : SVG;
            return svg instanceof Error ? Promise.reject(svg.message) : Promise.resolve(svg);
          }
          return Promise.reject(`Command ${command} not found`);
        },
        convertFileSrc: (p) => p,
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
          return options.folder === undefined ? null : options.folder;
        },
        ask: async (text, opts) => {
          asks.push({ text, opts: plain(opts) });
          return options.answer === undefined ? true : options.answer;
        },
        message: async () => {},
      },
      app: { getVersion: async () => "0.2.65" },
    },
  };
  context.window = context;
  vm.createContext(context);
  // The frame's own scripts, in the document's order; the other screens' scripts have tests of
  // their own.
  for (const src of scripts.filter((s) => FRAME_SCRIPTS.includes(s))) {
    vm.runInContext(fs.readFileSync(path.join(UI_DIR, src), "utf8"), context, { filename: src });
  }

  const $ = (id) => doc.getElementById(id);
  return {
    doc,
    $,
    calls,
    timers,
    dialogs,
    asks,
    invokes,
    replies,
    sent: (cmd) => calls.filter((c) => c.cmd === cmd),
    cmds: () => calls.map((c) => c.cmd).filter((c) => c !== "ux"),
    ux: () => calls.filter((c) => c.cmd === "ux").map((c) => c.args.events),
    emit: (name, payload) => (shellEvents[name] || []).forEach((h) => h(payload)),
    windowEvent: (type) => (windowEvents[type] || []).forEach((h) => h({ type })),
    tab: (code) => doc.getElementById("tabs").querySelector(`button[data-tab="${code}"]`),
    shownSections: () => ["chats", "emails", "media", "gallery"].filter((id) => !doc.getElementById(id).hidden),
    poll: async () => {
      timers.find((t) => t.ms === 5000).fn();
      await flush();
    },
  };
}

test("start: Media selected, both panels hidden until the first reply, usage reported", async () => {
  const page = boot({ status: () => new Promise(() => {}) });
  await flush();
  assert.deepEqual(page.shownSections(), ["media"]);
  assert.equal(page.tab("media").className, "on");
  assert.equal(page.$("unlinked").hidden, true);
  assert.equal(page.$("linked").hidden, true);
  assert.deepEqual(page.ux(), [[{ ev: "app.fg" }], [{ ev: "scr.view", scr: "media" }]]);
  assert.deepEqual(page.sent("status"), [{ cmd: "status", args: {} }]);
  assert.deepEqual(page.timers.map((t) => t.ms), [5000]);
  assert.equal(page.$("doc-explain").textContent, "Copy: files stay on this computer and are also saved to the cloud.");
});

test("a failed first poll leaves both panels hidden and shows only its text", async () => {
  const text = "cannot start the sync agent: No such file or directory (os error 2)";
  const page = boot({ status: new Error(text) });
  await flush();
  assert.equal(page.$("unlinked").hidden, true);
  assert.equal(page.$("linked").hidden, true);
  assert.equal(page.$("msg").textContent, text);
});

test("the poll draws the panel that status asks for", async () => {
  const cases = [
    [{ linked: false }, false],
    [{}, false],
    [null, false],
    [{ linked: "true" }, false],
    [LINKED, true],
  ];
  for (const [reply, linked] of cases) {
    const page = boot({ status: reply });
    await flush();
    assert.equal(page.$("unlinked").hidden, linked, JSON.stringify(reply));
    assert.equal(page.$("linked").hidden, !linked, JSON.stringify(reply));
    assert.equal(page.$("msg").textContent, "");
  }
});

test("the linked panel: account, rows, schedule", async () => {
  const page = boot({ status: { ...LINKED, name: "" } });
  await flush();
  assert.equal(page.$("who").textContent, "Connected as this account");
  assert.equal(page.$("schedule").textContent, "Sync every 15 min. Changed files waiting: 3.");
  const rows = page.$("pairs").children;
  assert.equal(rows.length, 3);
  const texts = (row) => row.querySelectorAll("button").map((b) => b.textContent);
  assert.equal(rows[0].querySelector(".name").textContent, "MediaC:\\Users\\Ana\\Pictures");
  assert.equal(rows[0].querySelector(".root").textContent, "C:\\Users\\Ana\\Pictures");
  assert.deepEqual(texts(rows[0]), ["Pause", "Remove"]);
  assert.deepEqual(texts(rows[1]), ["Copy", "Move", "Pause", "Remove"]);
  assert.equal(rows[2].querySelector(".name").childNodes[0].textContent, "Media (paused)");
  assert.deepEqual(texts(rows[2]), ["Resume", "Remove"]);
  const segs = rows[1].querySelector(".segs");
  assert.equal(segs.title, "Copy: files stay on this computer and are also saved to the cloud.");
  assert.equal(segs.children[0].className, "seg on");
  assert.equal(segs.children[1].className, "quiet seg");
  for (const b of rows[0].querySelectorAll("button")) assert.ok(b.classList.contains("quiet"));
});

test("a folder path wraps after its separators: a break chance follows each one", async () => {
  const cases = [
    ["C:\\Users\\Ana\\Pictures", ["C:\\", "Users\\", "Ana\\", "Pictures"]],
    ["/home/ana/Pictures/2026 Summer", ["/", "home/", "ana/", "Pictures/", "2026 Summer"]],
    ["\\\\nas\\photos\\", ["\\\\", "nas\\", "photos\\"]],
    ["Camera", ["Camera"]],
    ["", []],
  ];
  for (const [root, pieces] of cases) {
    const page = boot({ status: { ...LINKED, pairs: [{ id: "x", name: "Media", root, kind: "media" }] } });
    await flush();
    const el = page.$("pairs").children[0].querySelector(".root");
    assert.equal(el.textContent, root);
    // Text pieces, each one ending in a separator followed by a <wbr>.
    const seen = [];
    for (const node of el.childNodes) {
      if (node.nodeType === 3) seen.push(node.data);
      else assert.ok(node.tagName === "WBR" && /[\\/]$/.test(seen[seen.length - 1]), root);
    }
    assert.deepEqual(seen, pieces, root);
    assert.equal(el.children.length, pieces.filter((p) => /[\\/]$/.test(p)).length, root);
  }
});

test("a new text in the status line is brought into view, a repeated or empty one is not", async () => {
  const page = boot({ status: LINKED, "pair.mode": null, "pair.move.preview": { count: 0 } });
  await flush();
  const line = page.$("msg");
  const scrolls = () => (line.scrolledIntoView || []).length;
  assert.equal(scrolls(), 0);

  page.replies.status = new Error("the agent is not running");
  await page.poll();
  assert.equal(scrolls(), 1);
  assert.deepEqual(plain(line.scrolledIntoView[0]), { block: "nearest" });
  // The same failure on the next poll leaves the user where they are.
  await page.poll();
  assert.equal(scrolls(), 1);
  page.replies.status = LINKED;
  await page.poll();
  assert.equal(line.textContent, "");
  assert.equal(scrolls(), 1);

  // An outcome written after the poll that follows an action.
  page.$("pairs").children[1].querySelectorAll("button")[1].click();
  await flush();
  assert.equal(line.textContent, "Move: nothing to remove now. New files go to the Recycle Bin after they are saved.");
  assert.equal(scrolls(), 2);
});

test("names and errors with markup characters are shown as they are", async () => {
  const name = '<img src=x onerror="alert(1)">';
  const page = boot({ status: { ...LINKED, name, pairs: [{ id: "x", name, root: "<b>", kind: "media" }] } });
  await flush();
  assert.equal(page.$("who").textContent, "Connected as " + name);
  assert.equal(page.$("pairs").children[0].querySelector(".root").textContent, "<b>");
  page.replies["sync"] = new Error("<script>x</script> & more");
  page.$("sync").click();
  await flush();
  assert.equal(page.$("msg").textContent, "<script>x</script> & more");
});

test("a poll that brings nothing new leaves the drawn page untouched; a change redraws", async () => {
  const page = boot({ status: LINKED });
  await flush();
  const drawn = () => ({
    rows: page.$("pairs").children.slice(),
    who: page.$("who").childNodes[0],
    schedule: page.$("schedule").childNodes[0],
  });
  const first = drawn();
  page.replies.status = JSON.parse(JSON.stringify(LINKED)); // equal, not the same object
  await page.poll();
  const again = drawn();
  assert.equal(again.who, first.who);
  assert.equal(again.schedule, first.schedule);
  assert.equal(again.rows.length, 3);
  again.rows.forEach((row, i) => assert.equal(row, first.rows[i], `row ${i}`));

  const paused = JSON.parse(JSON.stringify(LINKED));
  paused.pairs[0].paused = true;
  page.replies.status = { ...paused, schedule: { sync_every_min: 15, queued_files: 4 } };
  await page.poll();
  const changed = drawn();
  assert.equal(changed.who, first.who);
  assert.notEqual(changed.rows[0], first.rows[0]);
  assert.deepEqual(changed.rows[0].querySelectorAll("button").map((b) => b.textContent), ["Resume", "Remove"]);
  assert.equal(page.$("schedule").textContent, "Sync every 15 min. Changed files waiting: 4.");
});

test("a linked reply without pairs or schedule ends the poll with a text, keeping what was drawn", async () => {
  const page = boot({ status: LINKED });
  await flush();
  page.replies.status = { ...LINKED, name: "Bob", pairs: undefined };
  await page.poll();
  assert.equal(page.$("who").textContent, "Connected as Bob");
  assert.equal(page.$("pairs").children.length, 3);
  assert.notEqual(page.$("msg").textContent, "");
  page.replies.status = { ...LINKED, pairs: [], schedule: undefined };
  await page.poll();
  assert.equal(page.$("pairs").children.length, 0);
  assert.equal(page.$("schedule").textContent, "Sync every 15 min. Changed files waiting: 3.");
  assert.notEqual(page.$("msg").textContent, "");
  page.replies.status = LINKED;
  await page.poll();
  assert.equal(page.$("msg").textContent, "");
});

test("the first linked poll starts the storage banner and the what's-new check, once per page", async () => {
  const storage = JSON.stringify({ used: 123e9, free_pool: 100e9, over_free_pool: true, extra_approved: false });
  const page = boot({
    status: LINKED,
    "account.get": { status: 200, body: storage },
    "whatsnew.check": { show: false, items: [] },
    "whatsnew.set": { enabled: false },
    "whatsnew.history": { versions: [{ version: "0.2.65", date: "2026-12-01", items: [] }] },
  });
  await flush();
  assert.deepEqual(page.sent("account.get"), [{ cmd: "account.get", args: { path: "/v1/me/storage" } }]);
  assert.deepEqual(page.sent("whatsnew.check"), [
    { cmd: "whatsnew.check", args: { platform: "win", build: "0.2.65", ready: true } },
  ]);
  assert.equal(page.$("storage-banner").hidden, false);
  assert.equal(page.$("storage-banner").className, "storage-banner");
  assert.equal(page.$("wn-setting").checked, false);
  assert.equal(page.$("wn-setting-label").textContent, "Continue showing what's new");
  assert.equal(page.$("vh-title").textContent, "Version history");
  assert.equal(page.$("vh-list").querySelector("h3").textContent, "v0.2.65  2026-12-01  (current version)");
  const hourly = page.timers.filter((t) => t.ms === 3600000);
  assert.equal(hourly.length, 1);

  // Sign off, a new link: nothing is asked again but the hourly refresh goes on.
  page.replies.status = { linked: false };
  page.$("signoff").click();
  await flush();
  assert.equal(page.$("unlinked").hidden, false);
  page.replies.status = LINKED;
  await page.poll();
  assert.equal(page.sent("account.get").length, 1);
  assert.equal(page.sent("whatsnew.check").length, 1);
  hourly[0].fn();
  await flush();
  assert.equal(page.sent("account.get").length, 2);
  assert.equal(page.timers.filter((t) => t.ms === 3600000).length, 1);
});

test("the storage banner goes when the screen turns unlinked and comes back only from a new read", async () => {
  const over = { status: 200, body: JSON.stringify({ used: 123e9, free_pool: 100e9, over_free_pool: true }) };
  const reads = [];
  const page = boot({
    status: LINKED,
    "account.get": () => new Promise((resolve) => reads.push(resolve)),
    "whatsnew.check": { show: false },
  });
  await flush();
  const banner = page.$("storage-banner");
  reads.shift()(over);
  await flush();
  assert.equal(banner.hidden, false);

  // An hourly read is under way when the user signs off; it answers after the unlinked poll.
  const hourly = page.timers.find((t) => t.ms === 3600000);
  hourly.fn();
  await flush();
  page.replies.status = { linked: false };
  page.$("signoff").click();
  await flush();
  assert.equal(page.$("unlinked").hidden, false);
  assert.equal(banner.hidden, true);
  reads.shift()(over);
  await flush();
  assert.equal(banner.hidden, true);

  // Linked again: the next read draws it.
  page.replies.status = LINKED;
  await page.poll();
  assert.equal(banner.hidden, true);
  hourly.fn();
  await flush();
  reads.shift()(over);
  await flush();
  assert.equal(banner.hidden, false);
  assert.equal(banner.className, "storage-banner");
});

test("the link flow: code, number, a linked poll behind the number panel, confirm", async () => {
  let answer;
  const page = boot({
    status: { linked: false },
    "link.begin": () => new Promise((resolve) => (answer = resolve)),
    "link.confirm": null,
    "whatsnew.check": { show: false },
  });
  await flush();
  page.$("msg").textContent = "old text";
  page.$("link").click();
  await flush();
  assert.equal(page.$("msg").textContent, "");
  assert.deepEqual(page.sent("link.begin"), [{ cmd: "link.begin", args: { name: "Windows PC", chat: true } }]);

  // A "qr" event on another tab still fills the (hidden) box; other kinds are ignored.
  page.tab("gallery").click();
  page.emit("agent-event", { event: "chat.new", text: "x" });
  page.emit("agent-event", { event: "qr", text: "QV:abc" });
  await flush();
  assert.equal(page.invokes.filter((c) => c === "qr_svg").length, 1);
  assert.equal(page.$("qr").children.length, 1);
  assert.equal(page.$("qr").children[0].source, SVG);
  assert.equal(page.$("qr").children[0].type, "image/svg+xml");
  page.tab("media").click();

  answer({ number: "482 913" });
  await flush();
  assert.equal(page.$("qr").children.length, 0);
  assert.equal(page.$("number").textContent, "482 913");
  assert.equal(page.$("confirm").hidden, false);

  // The phone finished first: linked while the number panel still shows.
  page.replies.status = LINKED;
  await page.poll();
  assert.equal(page.$("linked").hidden, false);
  assert.equal(page.sent("account.get").length, 1);
  assert.equal(page.sent("whatsnew.check").length, 0);

  page.$("yes").click();
  await flush();
  assert.equal(page.$("confirm").hidden, true);
  const cmds = page.cmds();
  assert.equal(cmds[cmds.indexOf("link.confirm") + 1], "status");
  assert.equal(page.sent("whatsnew.check").length, 1);
});

test("a failed confirm keeps the number panel; a failed qr_svg keeps the code", async () => {
  const page = boot(
    { status: { linked: false }, "link.begin": { number: "1" }, "link.confirm": new Error("the number expired") },
    { qrSvg: (text) => (text === "bad" ? new Error("data too long") : SVG) },
  );
  await flush();
  page.emit("agent-event", { event: "qr", text: "good" });
  await flush();
  page.emit("agent-event", { event: "qr", text: "bad" });
  await flush();
  assert.equal(page.$("qr").children.length, 1);
  assert.equal(page.$("msg").textContent, "");
  page.$("link").click();
  await flush();
  page.$("yes").click();
  await flush();
  assert.equal(page.$("confirm").hidden, false);
  assert.equal(page.$("msg").textContent, "the number expired");
});

test("Cancel of the number panel declines; its failure is shown", async () => {
  const page = boot({ status: { linked: false }, "link.begin": { number: "7" }, "link.decline": null });
  await flush();
  page.$("link").click();
  await flush();
  page.emit("agent-event", { event: "qr", text: "again" });
  await flush();
  page.$("no").click();
  await flush();
  assert.equal(page.$("confirm").hidden, true);
  assert.equal(page.$("qr").children.length, 0);

  page.replies["link.decline"] = new Error("the agent is not running");
  page.$("link").click();
  await flush();
  page.$("no").click();
  await flush();
  assert.equal(page.$("confirm").hidden, false);
  assert.equal(page.$("msg").textContent, "the agent is not running");
});

test("a failing link.begin shows its text and changes nothing else", async () => {
  const page = boot({ status: { linked: false }, "link.begin": new Error("no stdin") });
  await flush();
  page.emit("agent-event", { event: "qr", text: "x" });
  await flush();
  page.$("link").click();
  await flush();
  assert.equal(page.$("msg").textContent, "no stdin");
  assert.equal(page.$("confirm").hidden, true);
  assert.equal(page.$("qr").children.length, 1);
});

test("row buttons and Sync now / Sign off act at once, then poll; failures show", async () => {
  const cases = [
    [(p) => p.$("pairs").children[0].querySelectorAll("button")[0], "pair.pause", { pairId: "m1" }],
    [(p) => p.$("pairs").children[2].querySelectorAll("button")[0], "pair.resume", { pairId: "k1" }],
    [(p) => p.$("pairs").children[1].querySelectorAll("button")[3], "pair.remove", { pairId: "d1" }],
    [(p) => p.$("sync"), "sync", { manual: true }],
    [(p) => p.$("signoff"), "signoff", {}],
  ];
  for (const [find, cmd, args] of cases) {
    const page = boot({ status: LINKED, [cmd]: null });
    await flush();
    page.$("msg").textContent = "an older error";
    find(page).click();
    await flush();
    const cmds = page.cmds();
    const at = cmds.indexOf(cmd);
    assert.deepEqual(page.sent(cmd), [{ cmd, args }], cmd);
    assert.equal(cmds[at + 1], "status", cmd);
    assert.equal(page.asks.length, 0, cmd);
    assert.equal(page.$("msg").textContent, "", cmd);

    page.replies[cmd] = new Error("refused: " + cmd);
    find(page).click();
    await flush();
    assert.equal(page.$("msg").textContent, "refused: " + cmd);
    assert.equal(page.cmds().at(-1), cmd);
  }
});

test("the row switch runs the Move flow, polls, then writes its message", async () => {
  const page = boot(
    {
      status: LINKED,
      "pair.mode": null,
      "pair.move.preview": { count: 3, bytes: 2048 },
      "pair.move.apply": { removed: 3, bytes: 2048, skipped: 0 },
    },
    { answer: true },
  );
  await flush();
  const [copy, move] = page.$("pairs").children[1].querySelector(".segs").children;
  copy.click();
  await flush();
  assert.equal(page.sent("pair.mode").length, 0);
  move.click();
  await flush();
  assert.deepEqual(page.cmds().slice(-4), ["pair.mode", "pair.move.preview", "pair.move.apply", "status"]);
  assert.deepEqual(page.asks, [
    {
      text: "Move 3 files to the Recycle Bin and free 2.0 KB? They are already saved in the cloud and open again from there.",
      opts: { title: "Move files", okLabel: "Move", cancelLabel: "Cancel" },
    },
  ]);
  assert.equal(page.$("msg").textContent, "Moved 3 files, freed 2.0 KB");
});

test("the row switch shows the mode the agent reports", async () => {
  const status = { ...LINKED, pairs: [{ ...LINKED.pairs[1], mode: "move" }] };
  const page = boot({ status, "pair.mode": null });
  await flush();
  const segs = page.$("pairs").children[0].querySelector(".segs");
  assert.equal(segs.children[1].className, "seg on");
  assert.match(segs.title, /^Move:/);
  segs.children[0].click();
  await flush();
  assert.deepEqual(page.sent("pair.mode")[0].args, { pairId: "d1", mode: "copy" });
  assert.match(page.$("msg").textContent, /nothing is restored/);
});

test("Add a folder: a cancelled dialog sends nothing; a chosen one adds a Media pair", async () => {
  const page = boot({ status: LINKED, "pair.add": null });
  await flush();
  page.$("add").click();
  await flush();
  assert.deepEqual(page.dialogs, [{ directory: true, multiple: false, title: "Folder for your Media" }]);
  assert.equal(page.sent("pair.add").length, 0);

  const chosen = boot({ status: LINKED, "pair.add": null }, { folder: "C:\\Users\\Ana\\Camera Roll" });
  await flush();
  chosen.$("add").click();
  await flush();
  assert.deepEqual(chosen.sent("pair.add"), [
    { cmd: "pair.add", args: { kind: "media", name: "Media", root: "C:\\Users\\Ana\\Camera Roll" } },
  ]);
  assert.equal(chosen.cmds().at(-1), "status");
});

test("the Documents panel: explanation, cancel, a cancelled dialog, and the chosen mode", async () => {
  const page = boot({ status: LINKED, "pair.add": null });
  await flush();
  assert.equal(page.$("doc-add").hidden, true);
  page.$("add-docs").click();
  assert.equal(page.$("doc-add").hidden, false);
  page.$("doc-cancel").click();
  assert.equal(page.$("doc-add").hidden, true);
  assert.equal(page.sent("pair.add").length, 0);

  page.$("add-docs").click();
  const [copy, move] = page.doc.querySelectorAll('input[name="doc-mode"]');
  copy.checked = false;
  move.checked = true;
  move.dispatch("change");
  assert.match(page.$("doc-explain").textContent, /^Move: after saving to the cloud/);
  page.$("doc-go").click();
  await flush();
  assert.equal(page.dialogs.at(-1).title, "Folder for your Documents");
  assert.equal(page.$("doc-add").hidden, false);
  assert.equal(page.sent("pair.add").length, 0);

  const chosen = boot({ status: LINKED, "pair.add": null }, { folder: "D:\\Papers" });
  await flush();
  chosen.$("add-docs").click();
  const radios = chosen.doc.querySelectorAll('input[name="doc-mode"]');
  radios[0].checked = false;
  radios[1].checked = true;
  chosen.$("doc-go").click();
  await flush();
  assert.equal(chosen.$("doc-add").hidden, true);
  assert.deepEqual(chosen.sent("pair.add")[0].args, { kind: "documents", name: "Documents", root: "D:\\Papers", mode: "move" });
  // Opened again, the panel keeps the last choice.
  chosen.$("add-docs").click();
  assert.equal(radios[1].checked, true);
});

test("tab switch: usage first, then classes and sections; the current tab sends nothing", async () => {
  const clock = [];
  const page = boot({ status: LINKED });
  await flush();
  page.tab("gallery").addEventListener("click", () => clock.push(page.shownSections().join()));
  page.tab("gallery").click();
  await flush();
  assert.deepEqual(page.shownSections(), ["gallery"]);
  assert.deepEqual(
    ["chats", "emails", "media", "gallery"].map((c) => page.tab(c).className),
    ["", "", "", "on"],
  );
  assert.deepEqual(clock, ["gallery"]);
  const batches = page.ux();
  assert.equal(batches.length, 3);
  assert.deepEqual(batches[2].map((e) => [e.ev, e.scr]), [
    ["scr.leave", "media"],
    ["scr.view", "gallery"],
  ]);
  assert.ok(Number.isInteger(batches[2][0].ms));
  page.tab("gallery").click();
  await flush();
  assert.equal(page.ux().length, 3);
  assert.deepEqual(clock, ["gallery", "gallery"]);
  page.tab("emails").click();
  assert.deepEqual(page.shownSections(), ["emails"]);
});

test("window focus and loss of focus reach the recorder", async () => {
  const page = boot({ status: LINKED });
  await flush();
  page.windowEvent("focus");
  page.windowEvent("blur");
  page.windowEvent("blur");
  page.windowEvent("focus");
  await flush();
  assert.deepEqual(page.ux().map((b) => b[0].ev), ["app.fg", "scr.view", "app.bg", "app.fg"]);
});

test("agent-exited shows its text until the next successful poll", async () => {
  const page = boot({ status: LINKED });
  await flush();
  page.emit("agent-exited", {});
  assert.equal(page.$("msg").textContent, "The sync agent stopped; it restarts with your next action.");
  await page.poll();
  assert.equal(page.$("msg").textContent, "");
});

test("a failing usage call is dropped", async () => {
  const page = boot({ status: LINKED, ux: new Error("the agent is not running") });
  await flush();
  page.tab("chats").click();
  await flush();
  assert.equal(page.$("msg").textContent, "");
});
