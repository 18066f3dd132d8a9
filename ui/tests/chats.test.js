"use strict";
// The Chats screen, run from the real index.html and the real scripts in their load order over a
// fake document, a fake shell bridge and a fake agent.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadHtml } = require("./fake-dom.js");
const UI_DIR = path.join(__dirname, "..");

const HTML = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8");
const SCRIPTS = ["whatsnew.js", "storage-logic.js", "ux-logic.js", "chat-logic.js", "mode-logic.js", "app.js", "chats.js"];

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setImmediate(resolve));
};
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

const USABLE = { linked: true, scopes: ["sync", "gallery", "chat"] };
const CONVS = [
  { id: "c1", title: "Family", unread: 2, lastPreview: "Dinner at 7?", observer: false, closed: false, group: true },
  { id: "c2", title: "", unread: 3, lastPreview: "", observer: false, closed: false, group: false },
  { id: "c3", title: "News", unread: 0, lastPreview: "x", observer: true, closed: false, group: true },
  { id: "c4", title: "Trip", unread: 0, lastPreview: "y", observer: false, closed: true, group: false },
];
const NOW = Date.now();

function msg(fields) {
  return { id: "m", mine: false, senderName: "Ana", kind: "text", text: "", attachment: null, reactions: [], sentAt: NOW, ...fields };
}

// Boots the page. `replies` maps an agent command (or a shell command) to a value, an Error (fails
// with its text), or a function of the arguments giving either (or a promise).
function boot(replies = {}, options = {}) {
  const { doc } = loadHtml(HTML);
  const calls = [];
  const shell = [];
  const shellEvents = {};
  const windowEvents = {};
  const intervals = [];
  const timeouts = [];
  const dialogs = [];
  const recorders = [];
  let clock = 0;
  let focused = options.focused !== undefined ? options.focused : true;
  const dialogAnswers = [...(options.dialog || [])];

  async function answer(table, name, args) {
    const entry = Object.prototype.hasOwnProperty.call(table, name) ? table[name] : null;
    const reply = typeof entry === "function" ? await entry(plain(args)) : entry;
    if (reply instanceof Error) throw reply.message;
    return reply;
  }

  const agentReplies = { "chat.info": USABLE, "chat.conversations": CONVS, "chat.messages": { messages: [] }, ...replies };

  class FakeRecorder {
    static isTypeSupported(type) {
      return (options.recordable || ["audio/mp4;codecs=mp4a.40.2"]).includes(type);
    }
    constructor(stream, opts) {
      if (options.recorderFails) throw { message: options.recorderFails };
      this.stream = stream;
      this.opts = opts;
      this.state = "inactive";
      recorders.push(this);
    }
    start() {
      this.state = "recording";
    }
    stop() {
      this.state = "inactive";
      for (const chunk of this.chunks || [{ size: 4, bytes: "abcd" }]) this.ondataavailable({ data: chunk });
      this.onstop();
    }
  }

  const context = {
    document: doc,
    navigator: {
      languages: options.languages || ["en-GB"],
      language: options.language || "en-GB",
      mediaDevices: {
        getUserMedia: async (constraints) => {
          if (options.micDenied) throw { name: "NotAllowedError", message: options.micDenied };
          const tracks = [{ stopped: false, stop() { this.stopped = true; } }];
          return { constraints, tracks, getTracks: () => tracks };
        },
      },
    },
    console,
    performance: { now: () => clock },
    setTimeout: (fn, ms) => timeouts.push({ fn, ms, cleared: false }) - 1,
    clearTimeout: (id) => {
      if (timeouts[id]) timeouts[id].cleared = true;
    },
    setInterval: (fn, ms) => intervals.push({ fn, ms }),
    addEventListener: (type, fn) => (windowEvents[type] = windowEvents[type] || []).push(fn),
    Blob: class {
      constructor(parts, opts) {
        this.parts = parts;
        this.type = opts.type;
      }
    },
    FileReader: class {
      readAsDataURL(blob) {
        this.result = "data:" + blob.type + ";base64," + Buffer.from(blob.parts.map((p) => p.bytes).join("")).toString("base64");
        setImmediate(() => this.onload());
      }
    },
    __QUORVAN__: {
      core: {
        invoke: async (command, args) => {
          if (command === "agent_request") {
            calls.push({ cmd: args.cmd, args: plain(args.args) });
            return answer(agentReplies, args.cmd, args.args);
          }
          shell.push({ command, args: plain(args) });
          if (command === "chat_notify_get") return (await answer(replies, command, args)) || { enabled: true, keepPrivate: false, observed: true };
          if (command === "chat_notify_set") return answer(replies, command, args);
          throw `Command ${command} not found`;
        },
        convertFileSrc: (p) => "qvfile://localhost" + p,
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
          const next = dialogAnswers.shift();
          if (next instanceof Error) throw next.message;
          return next === undefined ? null : next;
        },
        ask: async () => true,
        message: async () => {},
      },
      app: { getVersion: async () => "0.2.65" },
    },
  };
  if (options.recorder !== false) context.MediaRecorder = FakeRecorder;
  doc.hasFocus = () => focused;
  context.window = context;
  vm.createContext(context);
  for (const src of SCRIPTS) vm.runInContext(fs.readFileSync(path.join(UI_DIR, src), "utf8"), context, { filename: src });

  const $ = (id) => doc.getElementById(id);
  const chatCalls = () => calls.filter((c) => c.cmd.startsWith("chat."));
  return {
    doc,
    $,
    calls,
    shell,
    dialogs,
    recorders,
    replies: agentReplies,
    intervals,
    timeouts,
    chat: () => chatCalls().map((c) => c.cmd),
    sent: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    forget: () => {
      calls.length = 0;
      shell.length = 0;
    },
    emit: async (name, payload) => {
      (shellEvents[name] || []).forEach((h) => h(payload));
      await flush();
    },
    windowEvent: async (type) => {
      (windowEvents[type] || []).forEach((h) => h({ type }));
      await flush();
    },
    setFocus: (value) => (focused = value),
    advance: (ms) => (clock += ms),
    tab: (code) => doc.getElementById("tabs").querySelector(`button[data-tab="${code}"]`),
    click: async (el) => {
      el.click();
      await flush();
    },
    tick: async () => {
      intervals.find((t) => t.ms === 10000).fn();
      await flush();
    },
    // Runs the pending search timeouts, as the clock would after 250 ms.
    runTimers: async () => {
      for (const t of timeouts.filter((t) => !t.cleared && !t.ran)) {
        t.ran = true;
        t.fn();
      }
      await flush();
    },
    type: (el, value) => {
      el.value = value;
      el.dispatch("input");
    },
    key: async (el, key, shiftKey = false) => {
      let prevented = false;
      for (const h of el.listeners.keydown || []) h({ key, shiftKey, isComposing: false, preventDefault: () => (prevented = true) });
      await flush();
      return prevented;
    },
    rows: () => $("convs").children,
    msgs: () => $("msgs").children,
    open: async (index) => {
      $("convs").children[index].click();
      await flush();
    },
  };
}

// ---- availability and the list ----

test("at load, with Media shown: chats checked, settings and list loaded, unread count in the title", async () => {
  const page = boot();
  await flush();
  assert.deepEqual(page.chat(), ["chat.info", "chat.conversations"]);
  assert.deepEqual(page.shell, [{ command: "chat_notify_get", args: {} }]);
  assert.equal(page.$("media").hidden, false);
  assert.equal(page.$("chat-on").hidden, false);
  assert.equal(page.$("chat-off").hidden, true);
  assert.equal(page.doc.title, "(5) Quorvan Desktop");
  assert.deepEqual([page.$("toast-on").checked, page.$("toast-private").checked, page.$("toast-observed").checked], [true, false, true]);
  assert.ok(page.intervals.some((t) => t.ms === 10000));
});

test("chats are usable only when linked with the chat scope", async () => {
  const cases = [
    [USABLE, true],
    [{ linked: false, scopes: ["chat"] }, false],
    [{ linked: true, scopes: ["sync", "gallery"] }, false],
    [{ linked: "true", scopes: ["chat"] }, false],
    [{ linked: true }, false],
    [null, false],
    [new Error("the agent is not running"), false],
  ];
  for (const [info, usable] of cases) {
    const page = boot({ "chat.info": info });
    await flush();
    const label = JSON.stringify(info instanceof Error ? info.message : info);
    assert.equal(page.$("chat-on").hidden, !usable, label);
    assert.equal(page.$("chat-off").hidden, usable, label);
    assert.equal(page.sent("chat.conversations").length, usable ? 1 : 0, label);
    assert.equal(page.shell.length, usable ? 1 : 0, label);
    assert.equal(page.$("chat-msg").textContent, "", label);
  }
});

test("not usable: tab and timer load nothing, focus and chat events still ask, relink goes to Media", async () => {
  const page = boot({ "chat.info": { linked: true, scopes: ["sync"] }, "chat.conversations": new Error("Chats are not linked on this computer. Link again with chats.") });
  await flush();
  await page.click(page.tab("chats"));
  await page.tick();
  assert.deepEqual(page.chat(), ["chat.info", "chat.info", "chat.info"]);
  assert.equal(page.$("chat-off").hidden, false);

  await page.windowEvent("focus");
  assert.equal(page.sent("chat.conversations").length, 1);
  assert.equal(page.$("chat-msg").textContent, "Chats are not linked on this computer. Link again with chats.");
  await page.emit("agent-event", { event: "chat.new" });
  assert.equal(page.sent("chat.conversations").length, 2);

  await page.click(page.$("chat-relink"));
  assert.equal(page.tab("media").className, "on");
  assert.equal(page.$("media").hidden, false);
  assert.equal(page.$("chats").hidden, true);
});

test("the 10 s check runs only while the Chats section is shown, and reloads only the list", async () => {
  const page = boot();
  await flush();
  page.forget();
  await page.tick();
  assert.deepEqual(page.chat(), []);
  await page.click(page.tab("chats"));
  assert.deepEqual(page.chat(), ["chat.info", "chat.conversations"]);
  assert.equal(page.shell.length, 1);
  page.forget();
  await page.tick();
  assert.deepEqual(page.chat(), ["chat.info", "chat.conversations"]);
  assert.equal(page.shell.length, 0);
});

test("conversation rows: title or Chat, unread badge, preview, all as plain text", async () => {
  const markup = '<img src=x onerror="alert(1)">';
  const page = boot({ "chat.conversations": [...CONVS, { id: "c5", title: markup, unread: "x", lastPreview: markup }] });
  await flush();
  const rows = page.rows();
  assert.equal(rows.length, 5);
  const read = (row) => [row.querySelector(".conv-title").children[0].textContent, row.querySelector(".badge")?.textContent ?? null, row.querySelector(".conv-last").textContent];
  assert.deepEqual(read(rows[0]), ["Family", "2", "Dinner at 7?"]);
  assert.deepEqual(read(rows[1]), ["Chat", "3", ""]);
  assert.deepEqual(read(rows[2]), ["News", null, "x"]);
  assert.deepEqual(read(rows[4]), [markup, null, markup]);
  assert.equal(page.doc.title, "(5) Quorvan Desktop");
});

test("the title: unread sum, or the plain name when none; a failed load keeps rows and title", async () => {
  let list = CONVS.map((c) => ({ ...c, unread: 0 }));
  const page = boot({ "chat.conversations": () => list });
  await flush();
  assert.equal(page.doc.title, "Quorvan Desktop");
  list = new Error("the agent reported an error");
  await page.windowEvent("focus");
  assert.equal(page.$("chat-msg").textContent, "the agent reported an error");
  assert.equal(page.rows().length, 4);
  assert.equal(page.doc.title, "Quorvan Desktop");
  list = CONVS;
  await page.emit("agent-event", { event: "chat.synced" });
  assert.equal(page.$("chat-msg").textContent, "");
  assert.equal(page.doc.title, "(5) Quorvan Desktop");
});

// ---- the thread ----

test("opening a conversation: header, note and composer by its kind, thread then list, row marked", async () => {
  const cases = [
    [0, "Family", "", false],
    [1, "Chat", "", false],
    [2, "News", "You are reading along (read only)", true],
    [3, "Trip", "This chat is closed", true],
  ];
  for (const [index, title, note, readOnly] of cases) {
    const page = boot();
    await flush();
    page.forget();
    await page.open(index);
    assert.equal(page.$("thread").hidden, false);
    assert.equal(page.$("thread-empty").hidden, true);
    assert.equal(page.$("thread-title").textContent, title);
    assert.equal(page.$("thread-note").textContent, note);
    assert.equal(page.$("composer").hidden, readOnly);
    assert.deepEqual(page.chat(), ["chat.messages", "chat.markRead", "chat.conversations"]);
    assert.deepEqual(page.sent("chat.messages"), [{ conversationId: CONVS[index].id, limit: 100 }]);
    assert.deepEqual(page.rows().map((r) => r.className), CONVS.map((_, i) => (i === index ? "on" : "")));
  }
});

test("marking read only while the page has the input focus; its failure is silent", async () => {
  const page = boot({ "chat.markRead": new Error("nope") }, { focused: false });
  await flush();
  await page.open(0);
  assert.equal(page.sent("chat.markRead").length, 0);
  page.setFocus(true);
  await page.emit("agent-event", { event: "chat.new" });
  assert.deepEqual(page.sent("chat.markRead"), [{ conversationId: "c1" }]);
  assert.equal(page.$("chat-msg").textContent, "");
});

test("delivery marks: failed and sending always, sent/delivered/read only on the newest own message", async () => {
  const cases = [
    [["sent", "sent", "failed", "sending"], [null, null, "Not sent", "…"]],
    [["sent", "delivered", "read"], [null, null, "✓✓"]],
    [["sent", "delivered"], [null, "✓✓"]],
    [["sent"], ["✓"]],
  ];
  for (const [states, marks] of cases) {
    const messages = states.map((state, i) => msg({ id: "m" + i, mine: true, state, text: "t" + i }));
    messages.push(msg({ id: "other", text: "theirs" }));
    const page = boot({ "chat.messages": { messages } });
    await flush();
    await page.open(1);
    const rows = page.msgs();
    assert.deepEqual(rows.slice(0, states.length).map((r) => r.querySelector(".tick")?.textContent ?? null), marks, states.join());
    assert.equal(rows[states.length].querySelector(".tick"), null);
    assert.ok(rows.slice(0, states.length).every((r) => r.className === "mine"));
    const last = rows[states.length - 1].querySelector(".tick");
    if (last && states.at(-1) === "read") assert.equal(last.className, "tick read");
  }
});

test("message rows: sender names in groups, unreadable kinds, reactions, text kept as text", async () => {
  const markup = "<b>bold</b>\nline two";
  const messages = [
    msg({ id: "a", text: markup, reactions: [{ emoji: "👍", count: 3, mine: false }, { emoji: "❤️", count: 1, mine: true }] }),
    msg({ id: "b", kind: "undecryptable", text: "This message could not be decrypted on this computer." }),
    msg({ id: "c", mine: true, text: "mine", state: "sent" }),
  ];
  const page = boot({ "chat.messages": { messages } });
  await flush();
  await page.open(0); // a group
  const rows = page.msgs();
  assert.equal(rows[0].querySelector(".who").textContent, "Ana");
  assert.equal(rows[0].querySelector(".bubble").textContent, markup);
  assert.deepEqual(rows[0].querySelectorAll(".react").map((r) => [r.textContent, r.className]), [["👍 3", "react"], ["❤️", "react mine"]]);
  assert.equal(rows[1].querySelector(".bubble").className, "bubble undec");
  assert.equal(rows[1].querySelector(".pick"), null);
  assert.equal(rows[2].querySelector(".who"), null);
  assert.ok(rows[0].querySelector(".pick"));

  const single = boot({ "chat.messages": { messages } });
  await flush();
  await single.open(1); // not a group
  assert.equal(single.msgs()[0].querySelector(".who"), null);
});

test("read-only conversations offer no reactions", async () => {
  for (const index of [2, 3]) {
    const page = boot({ "chat.messages": { messages: [msg({ id: "a", text: "hi" })] } });
    await flush();
    await page.open(index);
    assert.equal(page.msgs()[0].querySelector(".pick"), null);
  }
});

test("reacting: the opener becomes the six emojis; a pick is sent and the thread redrawn; a failure is shown", async () => {
  let react = null;
  const page = boot({ "chat.messages": { messages: [msg({ id: "a", text: "hi" })] }, "chat.react": () => react });
  await flush();
  await page.open(0);
  const opener = page.msgs()[0].querySelector(".pick");
  assert.equal(opener.textContent, "☺");
  assert.equal(opener.title, "React");
  await page.click(opener);
  const picker = page.msgs()[0].querySelector(".picker");
  assert.deepEqual(picker.children.map((b) => b.textContent), ["👍", "❤️", "😂", "😮", "😢", "🙏"]);
  assert.equal(page.msgs()[0].querySelector(".pick"), null);
  page.forget();
  await page.click(picker.children[1]);
  assert.deepEqual(page.sent("chat.react"), [{ conversationId: "c1", messageId: "a", emoji: "❤️" }]);
  assert.deepEqual(page.chat(), ["chat.react", "chat.messages", "chat.markRead"]);
  assert.equal(page.msgs()[0].querySelector(".picker"), null);

  react = new Error("You cannot react to this message.");
  await page.click(page.msgs()[0].querySelector(".pick"));
  page.forget();
  await page.click(page.msgs()[0].querySelector(".picker").children[0]);
  assert.deepEqual(page.chat(), ["chat.react"]);
  assert.equal(page.$("chat-msg").textContent, "You cannot react to this message.");
});

test("an open picker survives redraws of its thread, and closes with another conversation or a pick", async () => {
  const page = boot({
    "chat.messages": { messages: [msg({ id: "a", text: "hi" }), msg({ id: "b", text: "there" })] },
    "chat.react": null,
    "chat.send": null,
  });
  await flush();
  await page.open(0);
  const state = () => page.msgs().map((li) => (li.querySelector(".picker") ? "picker" : li.querySelector(".pick") ? "opener" : "-"));
  await page.click(page.msgs()[1].querySelector(".pick"));
  assert.deepEqual(state(), ["opener", "picker"]);

  // Each of the redraws that may follow while the user reaches for an emoji.
  const redraws = [
    ["a message from the family", () => page.emit("agent-event", { event: "chat.new", conversationId: "c1" })],
    ["the window's focus", () => page.windowEvent("focus")],
    ["the user's own send", async () => {
      page.$("draft").value = "ok";
      page.$("composer").dispatch("submit");
      await flush();
    }],
    ["the same conversation opened again", () => page.open(0)],
  ];
  for (const [what, redraw] of redraws) {
    const before = page.msgs()[1];
    await redraw();
    assert.notEqual(page.msgs()[1], before, what + " redrew the thread");
    assert.deepEqual(state(), ["opener", "picker"], what);
  }

  // Another conversation and back: nothing open.
  await page.open(1);
  await page.open(0);
  assert.deepEqual(state(), ["opener", "opener"]);

  // A pick closes its picker; the redraw that follows shows the opener again.
  await page.click(page.msgs()[0].querySelector(".pick"));
  await page.click(page.msgs()[0].querySelector(".picker").children[0]);
  assert.deepEqual(state(), ["opener", "opener"]);
});

test("a redraw follows the bottom only within 40 px of it, or when scrolling was asked", async () => {
  const cases = [
    [1000, 500, 460, true], // 40 px up: stays where it is
    [1000, 500, 461, false], // 39 px up: follows
    [1000, 200, 460, true],
  ];
  for (const [height, visible, top, stays] of cases) {
    const page = boot({ "chat.messages": { messages: [msg({ text: "x" })] } });
    await flush();
    await page.open(0);
    const list = page.$("msgs");
    assert.equal(list.scrollTop, list.scrollHeight); // opening scrolls
    Object.assign(list, { scrollHeight: height, clientHeight: visible, scrollTop: top });
    await page.emit("agent-event", { event: "chat.new", conversationId: "c1" });
    assert.equal(list.scrollTop, stays ? top : height, JSON.stringify({ height, visible, top }));
  }
});

test("chat.new with another tab shown refreshes the open thread and the list; chat.error is shown; others ignored", async () => {
  const page = boot();
  await flush();
  await page.open(0);
  await page.click(page.tab("gallery"));
  page.forget();
  await page.emit("agent-event", { event: "chat.new", conversationId: "c1" });
  assert.deepEqual(page.chat().sort(), ["chat.conversations", "chat.markRead", "chat.messages"]);
  page.forget();
  await page.emit("agent-event", { event: "gallery.indexed" });
  await page.emit("agent-event", null);
  assert.deepEqual(page.chat(), []);
  await page.emit("agent-event", { event: "chat.error", error: "<i>timeout</i>" });
  assert.equal(page.$("chat-msg").textContent, "Chat sync problem: <i>timeout</i>");
});

test("a failed thread load is shown and keeps the rows", async () => {
  let reply = { messages: [msg({ text: "kept" })] };
  const page = boot({ "chat.messages": () => reply });
  await flush();
  await page.open(0);
  reply = new Error("There is no such chat.");
  await page.windowEvent("focus");
  assert.equal(page.msgs().length, 1);
  // the list load that runs beside it empties the line when it succeeds after; make it fail too
  page.replies["chat.conversations"] = new Error("There is no such chat.");
  await page.windowEvent("focus");
  assert.equal(page.$("chat-msg").textContent, "There is no such chat.");
  assert.equal(page.msgs()[0].querySelector(".bubble").textContent, "kept");
});

// ---- sending ----

test("Enter sends the draft as typed; Shift+Enter does not; white space alone sends nothing", async () => {
  const page = boot();
  await flush();
  await page.open(0);
  const draft = page.$("draft");
  page.forget();

  draft.value = " \n  ";
  assert.equal(await page.key(draft, "Enter"), true);
  assert.deepEqual(page.chat(), []);
  assert.equal(draft.value, " \n  ");

  draft.value = "hi";
  assert.equal(await page.key(draft, "Enter", true), false);
  assert.deepEqual(page.chat(), []);

  draft.value = "  hi there \n";
  await page.key(draft, "Enter");
  assert.equal(draft.value, "");
  assert.deepEqual(page.sent("chat.send"), [{ conversationId: "c1", text: "  hi there \n" }]);
  assert.deepEqual(page.chat(), ["chat.send", "chat.messages", "chat.markRead", "chat.conversations"]);
});

test("the Send button submits; a failed send is shown and the text is not put back", async () => {
  const page = boot({ "chat.send": new Error("This chat is closed.") });
  await flush();
  page.$("draft").value = "lost";
  page.$("composer").dispatch("submit");
  await flush();
  assert.deepEqual(page.sent("chat.send"), []); // nothing open
  await page.open(0);
  page.$("draft").value = "hello";
  page.$("composer").dispatch("submit");
  await flush();
  assert.deepEqual(page.sent("chat.send"), [{ conversationId: "c1", text: "hello" }]);
  assert.equal(page.$("draft").value, "");
  // the list load after the send empties the line on success, so let it fail as well
  page.replies["chat.conversations"] = new Error("This chat is closed.");
  page.$("draft").value = "again";
  page.$("composer").dispatch("submit");
  await flush();
  assert.equal(page.$("chat-msg").textContent, "This chat is closed.");
});

test("sending a file: dialog, Sending…, the path to the open conversation; cancel and read-only do nothing", async () => {
  let answered;
  const page = boot(
    {
      "chat.sendFile": () =>
        new Promise((resolve) => {
          answered = resolve;
        }),
    },
    { dialog: [null, "/home/ana/photo.jpg"] },
  );
  await flush();
  await page.click(page.$("attach"));
  assert.equal(page.dialogs.length, 0); // nothing open
  await page.open(3); // closed
  await page.click(page.$("attach"));
  assert.equal(page.dialogs.length, 0);
  await page.open(0);
  page.forget();
  await page.click(page.$("attach"));
  assert.deepEqual(page.dialogs, [{ directory: false, multiple: false, title: "Send a photo or file" }]);
  assert.deepEqual(page.chat(), []);
  await page.click(page.$("attach"));
  assert.equal(page.$("chat-msg").textContent, "Sending…");
  assert.deepEqual(page.sent("chat.sendFile"), [{ conversationId: "c1", path: "/home/ana/photo.jpg" }]);
  answered({ messageId: "m9" });
  await flush();
  assert.equal(page.$("chat-msg").textContent, "");
  assert.deepEqual(page.chat(), ["chat.sendFile", "chat.messages", "chat.markRead", "chat.conversations"]);
});

// ---- attachments ----

const ATTACHED = {
  messages: [
    msg({ id: "p", kind: "image", attachment: { name: "IMG_1.JPG", size: 2048 } }),
    msg({ id: "v", kind: "voice", attachment: { name: "voice.m4a", size: 10, duration: 125 } }),
    msg({ id: "f", kind: "video", attachment: { name: "goal.webm", size: 5 * 1048576 } }),
    msg({ id: "d", kind: "document", text: "Here they are", attachment: { name: "<papers>.txt", size: 512 } }),
  ],
};

test("attachment bubbles: note and button by kind", async () => {
  const page = boot({ "chat.messages": ATTACHED });
  await flush();
  await page.open(1);
  const parts = page.msgs().map((r) => [r.querySelector(".small").textContent, r.querySelector(".attach-open").textContent]);
  assert.deepEqual(parts, [
    ["IMG_1.JPG · 2 KB", "Show photo"],
    ["🎤 2:05", "Play"],
    ["goal.webm · 5.0 MB", "Play video"],
    ["<papers>.txt · 512 B", "Save as…"],
  ]);
});

test("opening a photo, a voice note and a video shows it in the bubble; a redraw brings the button back", async () => {
  let pending;
  const page = boot({
    "chat.messages": ATTACHED,
    "chat.openAttachment": (args) =>
      new Promise((resolve) => {
        pending = () => resolve({ path: "/home/ana/.local/share/Quorvan/chat-media/c2/" + args.messageId });
      }),
  });
  await flush();
  await page.open(1);
  const expected = [
    [0, "IMG", "chat-photo"],
    [1, "AUDIO", ""],
    [2, "VIDEO", ""],
  ];
  for (const [index, tag, className] of expected) {
    const button = page.msgs()[index].querySelector(".attach-open");
    await page.click(button);
    assert.equal(button.disabled, true);
    pending();
    await flush();
    assert.equal(button.disabled, false);
    assert.equal(button.hidden, true);
    const media = page.msgs()[index].querySelector(".bubble").children.at(-1).children[0];
    assert.equal(media.tagName, tag);
    assert.equal(media.className, className);
    assert.equal(media.src, "qvfile://localhost/home/ana/.local/share/Quorvan/chat-media/c2/" + ["p", "v", "f"][index]);
    if (tag !== "IMG") assert.deepEqual([media.controls, media.autoplay], [true, true]);
    else assert.equal(media.alt, "");
  }
  assert.deepEqual(page.sent("chat.openAttachment")[0], { conversationId: "c2", messageId: "p" });
  await page.emit("agent-event", { event: "chat.new" });
  assert.equal(page.msgs()[0].querySelector(".attach-open").hidden, false);
  assert.equal(page.msgs()[0].querySelector("img"), null);
});

test("Save as…: a cancelled folder dialog does nothing; a chosen folder saves and says Saved.; failures are shown", async () => {
  const page = boot({ "chat.messages": ATTACHED }, { dialog: [null, "/home/ana/Documents", new Error("dialog broke")] });
  await flush();
  await page.open(1);
  page.forget();
  const save = () => page.msgs()[3].querySelector(".attach-open");
  await page.click(save());
  assert.deepEqual(page.dialogs, [{ directory: true, multiple: false, title: "Choose a folder for the file" }]);
  assert.deepEqual(page.chat(), []);
  assert.equal(page.$("chat-msg").textContent, "");
  await page.click(save());
  assert.deepEqual(page.sent("chat.saveAttachment"), [{ conversationId: "c2", messageId: "d", dir: "/home/ana/Documents" }]);
  assert.equal(page.$("chat-msg").textContent, "Saved.");
  await page.click(save());
  assert.equal(page.$("chat-msg").textContent, "dialog broke");
  assert.equal(save().disabled, false);
});

// ---- voice notes ----

test("the voice button shows only when the engine can record one of the four types", async () => {
  const cases = [
    [{}, false],
    [{ recordable: ["audio/webm;codecs=opus"] }, false],
    [{ recordable: [] }, true],
    [{ recorder: false }, true],
  ];
  for (const [options, hidden] of cases) {
    const page = boot({}, options);
    await flush();
    assert.equal(page.$("voice").hidden, hidden, JSON.stringify(options));
  }
});

test("a voice note of 3.2 s goes to the conversation open when it started, with its type and base64", async () => {
  const page = boot({}, { recordable: ["audio/webm;codecs=opus"] });
  await flush();
  await page.open(0);
  await page.click(page.$("voice"));
  assert.equal(page.$("voice").textContent, "⏹");
  const recorder = page.recorders[0];
  assert.equal(recorder.opts.mimeType, "audio/webm;codecs=opus");
  assert.deepEqual(plain(recorder.stream.constraints), { audio: true });
  await page.open(1); // another conversation meanwhile
  recorder.chunks = [{ size: 3, bytes: "abc" }, { size: 0, bytes: "zzz" }, { size: 3, bytes: "def" }];
  page.advance(3200);
  page.forget();
  await page.click(page.$("voice"));
  assert.equal(page.$("voice").textContent, "🎤");
  assert.equal(recorder.stream.tracks[0].stopped, true);
  assert.deepEqual(page.sent("chat.sendVoice"), [
    { conversationId: "c1", data: Buffer.from("abcdef").toString("base64"), mime: "audio/webm;codecs=opus", duration: 3.2 },
  ]);
  assert.deepEqual(page.chat(), ["chat.sendVoice", "chat.messages", "chat.markRead", "chat.conversations"]);
});

test("a voice note under 0.5 s or without data is dropped without a word", async () => {
  for (const [ms, chunks] of [
    [400, [{ size: 3, bytes: "abc" }]],
    [3000, []],
    [3000, [{ size: 0, bytes: "" }]],
  ]) {
    const page = boot();
    await flush();
    await page.open(0);
    await page.click(page.$("voice"));
    page.recorders[0].chunks = chunks;
    page.advance(ms);
    page.forget();
    await page.click(page.$("voice"));
    assert.deepEqual(page.chat(), [], String(ms));
    assert.equal(page.$("chat-msg").textContent, "");
    assert.equal(page.$("voice").textContent, "🎤");
  }
});

test("a denied microphone or a failing recorder says No microphone: and records nothing", async () => {
  for (const [options, text] of [
    [{ micDenied: "Permission denied" }, "No microphone: Permission denied"],
    [{ recorderFails: "unsupported type" }, "No microphone: unsupported type"],
  ]) {
    const page = boot({}, options);
    await flush();
    await page.open(0);
    await page.click(page.$("voice"));
    assert.equal(page.$("chat-msg").textContent, text);
    assert.equal(page.$("voice").textContent, "🎤");
    // the next click tries again rather than stopping a recording that never began
    await page.click(page.$("voice"));
    assert.equal(page.$("chat-msg").textContent, text);
  }
});

test("no voice note in a read-only conversation or with none open", async () => {
  const page = boot();
  await flush();
  await page.click(page.$("voice"));
  await page.open(2);
  await page.click(page.$("voice"));
  assert.equal(page.recorders.length, 0);
  assert.equal(page.$("voice").textContent, "🎤");
});

// ---- search ----

test("search waits 250 ms after the last input and sends one request with the trimmed text", async () => {
  const page = boot({ "chat.search": [] });
  await flush();
  page.forget();
  page.type(page.$("chat-q"), "hi");
  page.type(page.$("chat-q"), " hit ");
  assert.deepEqual(page.timeouts.filter((t) => !t.cleared).map((t) => t.ms), [250]);
  await page.runTimers();
  assert.deepEqual(page.sent("chat.search"), [{ query: "hit" }]);
  assert.equal(page.$("hits").hidden, false);
  assert.equal(page.$("convs").hidden, true);
  assert.deepEqual(page.$("hits").children.map((r) => r.textContent), ["No match"]);

  page.forget();
  page.type(page.$("chat-q"), "  ");
  await page.runTimers();
  assert.deepEqual(page.chat(), []);
  assert.equal(page.$("hits").hidden, true);
  assert.equal(page.$("convs").hidden, false);
});

test("search hits: rows as text; a click opens a known conversation, an unknown one does nothing; failures shown", async () => {
  const hits = [
    { conversationId: "c1", title: "Family", sentAt: NOW, senderName: "Radu", text: "<b>dinner</b>" },
    { conversationId: "gone", title: "Old", sentAt: NOW, senderName: "Ana", text: "dinner" },
  ];
  let reply = hits;
  const page = boot({ "chat.search": () => reply });
  await flush();
  page.type(page.$("chat-q"), "dinner");
  await page.runTimers();
  const rows = page.$("hits").children;
  assert.equal(rows.length, 2);
  assert.match(rows[0].querySelector(".conv-title").textContent, /^Family · \d/);
  assert.equal(rows[0].querySelector(".conv-last").textContent, "Radu: <b>dinner</b>");

  page.forget();
  await page.click(rows[1]);
  assert.deepEqual(page.chat(), []);
  assert.equal(page.$("chat-q").value, "dinner");

  await page.click(rows[0]);
  assert.equal(page.$("chat-q").value, "");
  assert.equal(page.$("hits").hidden, true);
  assert.equal(page.$("convs").hidden, false);
  assert.equal(page.$("thread-title").textContent, "Family");

  reply = new Error("the agent is not running");
  page.replies["chat.conversations"] = new Error("the agent is not running");
  page.type(page.$("chat-q"), "x");
  await page.runTimers();
  assert.equal(page.$("chat-msg").textContent, "the agent is not running");
});

// ---- notification settings ----

test("the private label follows the first preferred language only", async () => {
  const cases = [
    [["de-AT", "en"], "Benachrichtigungen privat halten"],
    [["RO"], "Păstrează notificările private"],
    [["fr", "de"], "Keep notifications private"],
    [["en-US"], "Keep notifications private"],
  ];
  for (const [languages, label] of cases) {
    const page = boot({}, { languages });
    assert.equal(page.$("toast-private-text").textContent, label, languages.join());
  }
  const fromEngine = boot({}, { languages: [], language: "de-DE" });
  assert.equal(fromEngine.$("toast-private-text").textContent, "Benachrichtigungen privat halten");
});

test("each check box sends all three settings as they stand; failures are silent and keep the ticks", async () => {
  const page = boot({ chat_notify_get: { enabled: false, keepPrivate: false, observed: false }, chat_notify_set: new Error("disk full") });
  await flush();
  page.forget();
  page.$("toast-private").checked = true;
  page.$("toast-private").dispatch("change");
  page.$("toast-on").checked = true;
  page.$("toast-on").dispatch("change");
  await flush();
  assert.deepEqual(page.shell, [
    { command: "chat_notify_set", args: { enabled: false, keepPrivate: true, observed: false } },
    { command: "chat_notify_set", args: { enabled: true, keepPrivate: true, observed: false } },
  ]);
  assert.equal(page.$("toast-private").checked, true);
  assert.equal(page.$("chat-msg").textContent, "");
});

test("the settings are read again on every Chats tab click while usable; a failed read keeps the ticks", async () => {
  const page = boot({ chat_notify_get: new Error("unreadable") });
  await flush();
  page.$("toast-on").checked = true;
  await page.click(page.tab("chats"));
  await page.click(page.tab("chats"));
  assert.equal(page.shell.filter((c) => c.command === "chat_notify_get").length, 3);
  assert.equal(page.$("toast-on").checked, true);
  assert.equal(page.$("chat-msg").textContent, "");
});

// ---- open-chat ----

test("open-chat while the Gallery is shown: Chats selected, list loaded, the conversation opened", async () => {
  const page = boot();
  await flush();
  await page.click(page.tab("gallery"));
  page.forget();
  await page.emit("open-chat", { conversationId: "c2" });
  assert.equal(page.tab("chats").className, "on");
  assert.equal(page.$("chats").hidden, false);
  assert.equal(page.$("gallery").hidden, true);
  assert.equal(page.$("thread-title").textContent, "Chat");
  assert.deepEqual(page.sent("chat.messages"), [{ conversationId: "c2", limit: 100 }]);
  assert.ok(page.calls.some((c) => c.cmd === "ux" && JSON.stringify(c.args).includes('"chats"')));
});

test("open-chat for an unknown conversation shows Chats with nothing opened", async () => {
  const page = boot();
  await flush();
  await page.emit("open-chat", { conversationId: "nope" });
  await page.emit("open-chat", null);
  assert.equal(page.$("chats").hidden, false);
  assert.equal(page.$("thread").hidden, true);
  assert.equal(page.$("thread-empty").hidden, false);
  assert.equal(page.sent("chat.messages").length, 0);
});
