"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const ChatLogic = require("./chat-logic.js");

const show = (v) => (typeof v === "string" ? JSON.stringify(v) : String(v));

test("the recorder types, best first, and frozen", () => {
  assert.deepEqual(ChatLogic.RECORDER_TYPES, [
    "audio/mp4;codecs=mp4a.40.2",
    "audio/mp4",
    "audio/ogg;codecs=opus",
    "audio/webm;codecs=opus",
  ]);
  assert.ok(Object.isFrozen(ChatLogic.RECORDER_TYPES));
  assert.ok(Object.isFrozen(ChatLogic));
});

test("recorderType picks the first type the recorder can make and asks no further", () => {
  const cases = [
    ["yes to all", () => true, "audio/mp4;codecs=mp4a.40.2"],
    ["webm only", (t) => t.startsWith("audio/webm"), "audio/webm;codecs=opus"],
    ["plain mp4 only", (t) => t === "audio/mp4", "audio/mp4"],
    ["opus in ogg or webm", (t) => t.includes("opus"), "audio/ogg;codecs=opus"],
    ["no to all", () => false, null],
  ];
  for (const [name, canRecord, want] of cases) {
    const asked = [];
    const got = ChatLogic.recorderType((t) => {
      asked.push(t);
      return canRecord(t);
    });
    assert.equal(got, want, name);
    const stop = want === null ? ChatLogic.RECORDER_TYPES.length : ChatLogic.RECORDER_TYPES.indexOf(want) + 1;
    assert.deepEqual(asked, ChatLogic.RECORDER_TYPES.slice(0, stop), name);
  }
  // A page without a media recorder has no type test to hand in.
  assert.equal(ChatLogic.recorderType(undefined), null);
});

test("canSend and canReact: observers, closed conversations and unreadable messages", () => {
  const text = { kind: "text" };
  // [conversation, message kind, canSend, canReact]
  const cases = [
    [{ observer: false, closed: false }, "text", true, true],
    [{}, "text", true, true],
    [{}, "image", true, true],
    [{}, "document", true, true],
    [{}, "undecryptable", true, false],
    [{}, "unsupported", true, false],
    [{ observer: true, closed: false }, "text", false, false],
    [{ observer: false, closed: true }, "text", false, false],
    [{ observer: true, closed: true }, "text", false, false],
    // Set means true in a boolean sense; the empty text, 0 and null are not set.
    [{ observer: "yes" }, "text", false, false],
    [{ closed: 1 }, "text", false, false],
    [{ observer: {} }, "text", false, false],
    [{ observer: "", closed: 0 }, "text", true, true],
    [{ observer: null, closed: false }, "text", true, true],
    [null, "text", false, false],
    [undefined, "text", false, false],
  ];
  for (const [conversation, kind, send, react] of cases) {
    const label = JSON.stringify(conversation) + " " + kind;
    assert.equal(ChatLogic.canSend(conversation), send, label);
    assert.equal(ChatLogic.canReact(conversation, { kind }), react, label);
  }
  assert.equal(ChatLogic.canSend(), false);
  assert.equal(ChatLogic.canReact(undefined, text), false);
});

test("attachmentAction by the message kind, only with an attachment", () => {
  const file = { path: "C:\\q\\chat-media\\a.bin", name: "a.bin" };
  // [message, action]
  const cases = [
    [{ kind: "image", attachment: file }, "preview"],
    [{ kind: "voice", attachment: file }, "play"],
    [{ kind: "video", attachment: file }, "play-video"],
    [{ kind: "document", attachment: file }, "save"],
    [{ kind: "text", attachment: file }, "save"],
    [{ attachment: file }, "save"],
    [{ kind: "toString", attachment: file }, "save"],
    [{ kind: "image", attachment: "a.jpg" }, "preview"],
    [{ kind: "text", attachment: null }, null],
    [{ kind: "image" }, null],
    [{ kind: "voice", attachment: "" }, null],
    [{ kind: "video", attachment: false }, null],
    [null, null],
    [undefined, null],
  ];
  for (const [message, want] of cases) assert.equal(ChatLogic.attachmentAction(message), want, JSON.stringify(message));
});

test("clock: whole minutes, a colon and two-digit seconds", () => {
  const cases = [
    [7.4, "0:07"],
    [125, "2:05"],
    [7.5, "0:08"],
    [-7.5, "0:00"],
    [-3, "0:00"],
    [-0.4, "0:00"],
    [undefined, "0:00"],
    [null, "0:00"],
    ["12", "0:12"],
    [" 61.5 ", "1:02"],
    ["", "0:00"],
    ["abc", "0:00"],
    [NaN, "0:00"],
    [true, "0:00"],
    [{}, "0:00"],
    [59.5, "1:00"],
    [59.49, "0:59"],
    [600, "10:00"],
    [3600, "60:00"],
    [3599.5, "60:00"],
    [86399, "1439:59"],
    // No length is endless: a number that is not finite reads as no length at all.
    [Infinity, "0:00"],
    ["-Infinity", "0:00"],
    // Minutes are written out in digits, however many.
    [6e22, "1000000000000000000000:00"],
  ];
  for (const [seconds, want] of cases) assert.equal(ChatLogic.clock(seconds), want, show(seconds));
  assert.equal(ChatLogic.clock(), "0:00");
});

test("sizeText: bytes, then KB and MB in powers of two", () => {
  const MiB = 1048576;
  const cases = [
    [512, "512 B"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1023.5, "1023.5 B"],
    [0.25, "0.25 B"],
    [-5, "-5 B"],
    [-5000, "-5000 B"],
    [1e-7, "0.0000001 B"],
    [-1e21, "-1000000000000000000000 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [2048, "2 KB"],
    [1048063, "1023 KB"],
    [1048064, "1024 KB"],
    [1048575, "1024 KB"],
    [MiB, "1.0 MB"],
    [5 * MiB, "5.0 MB"],
    [1.25 * MiB, "1.3 MB"],
    [1.24 * MiB, "1.2 MB"],
    [3 * 1024 * MiB, "3072.0 MB"],
    ["2048", "2 KB"],
    ["", "0 B"],
    ["12 KB", "0 B"],
    [undefined, "0 B"],
    [null, "0 B"],
    [NaN, "0 B"],
    [Infinity, "0 B"],
    [[5], "0 B"],
    [1e21 * MiB, "1000000000000000000000.0 MB"],
  ];
  for (const [bytes, want] of cases) assert.equal(ChatLogic.sizeText(bytes), want, show(bytes));
  assert.equal(ChatLogic.sizeText(), "0 B");
});

test("in a page the script publishes the same rules as the global ChatLogic", () => {
  const source = fs.readFileSync(path.join(__dirname, "chat-logic.js"), "utf8");
  const page = vm.createContext({});
  vm.runInContext(source, page);
  assert.equal(typeof page.ChatLogic, "object");
  assert.equal(page.ChatLogic.clock(125), "2:05");
  assert.equal(page.ChatLogic.RECORDER_TYPES.length, 4);
});
