"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const ModeLogic = require("./mode-logic.js");

// An agent that records every call and answers from a table of replies (a function of the
// arguments, a value, or an Error to fail with its text).
function fakeAgent(replies) {
  const calls = [];
  const agent = async (cmd, args) => {
    calls.push({ cmd, args });
    const reply = replies[cmd];
    if (reply instanceof Error) throw reply.message;
    return typeof reply === "function" ? reply(args) : reply;
  };
  return { agent, calls };
}

function fakeAsk(answer) {
  const asked = [];
  const ask = async (text) => {
    asked.push(text);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { ask, asked };
}

const docs = { id: "p7", kind: "documents", name: "Documents", root: "D:\\Papers", mode: "copy" };

test("the default mode and the two explanations", () => {
  assert.equal(ModeLogic.DEFAULT_MODE, "copy");
  const copy = ModeLogic.explain("copy");
  const move = ModeLogic.explain("move");
  assert.equal(copy, "Copy: files stay on this computer and are also saved to the cloud.");
  assert.equal(move, "Move: after saving to the cloud, files go to the Recycle Bin here and open again from the cloud.");
  for (const other of [undefined, null, "", "MOVE", "bogus", 1]) assert.equal(ModeLogic.explain(other), copy);
  for (const text of [copy, move]) assert.ok(!/[\r\n]/.test(text));
});

test("showSwitch only for documents pairs, modeOf reads move only", () => {
  const cases = [
    [{ kind: "documents" }, true, "copy"],
    [{ kind: "documents", mode: "move" }, true, "move"],
    [{ kind: "documents", mode: "Move" }, true, "copy"],
    [{ kind: "media", mode: "move" }, false, "move"],
    [{ kind: "kid" }, false, "copy"],
    [{}, false, "copy"],
    [null, false, "copy"],
    [undefined, false, "copy"],
  ];
  for (const [pair, show, mode] of cases) {
    assert.equal(ModeLogic.showSwitch(pair), show, JSON.stringify(pair));
    assert.equal(ModeLogic.modeOf(pair), mode, JSON.stringify(pair));
  }
});

test("addArgs keeps the path and normalises the mode", () => {
  const cases = [
    [undefined, "copy"],
    ["copy", "copy"],
    ["move", "move"],
    ["bogus", "copy"],
  ];
  for (const [mode, expected] of cases) {
    assert.deepEqual(ModeLogic.addArgs("D:\\Papers", mode), {
      kind: "documents",
      name: "Documents",
      root: "D:\\Papers",
      mode: expected,
    });
  }
});

test("fmtBytes", () => {
  const cases = [
    [0, "0 bytes"],
    [1, "1 bytes"],
    [1023, "1023 bytes"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [2048, "2.0 KB"],
    [1048575, "1024.0 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
    [1024 ** 4, "1.0 TB"],
    [1024 ** 5, "1024.0 TB"],
    ["2048", "2.0 KB"],
    [undefined, "0 bytes"],
    [null, "0 bytes"],
    ["lots", "0 bytes"],
    [NaN, "0 bytes"],
    [Infinity, "0 bytes"],
    [{}, "0 bytes"],
  ];
  for (const [value, text] of cases) assert.equal(ModeLogic.fmtBytes(value), text, String(value));
});

test("switching to Copy sends pair.mode alone and restores nothing", async () => {
  const { agent, calls } = fakeAgent({ "pair.mode": null });
  const { ask, asked } = fakeAsk(true);
  const result = await ModeLogic.switchMode(agent, { ...docs, mode: "move" }, "copy", ask);
  assert.deepEqual(calls, [{ cmd: "pair.mode", args: { pairId: "p7", mode: "copy" } }]);
  assert.equal(asked.length, 0);
  assert.equal(result.mode, "copy");
  assert.equal(
    result.message,
    "Copy: new files are only copied. Files already moved stay in the Recycle Bin; nothing is restored.",
  );
});

test("switching to Move: the calls and the message for each answer", async () => {
  const cases = [
    {
      name: "yes, all removed",
      preview: { count: 3, bytes: 2048 },
      answer: true,
      apply: { removed: 3, bytes: 2048, skipped: 0 },
      sent: ["pair.mode", "pair.move.preview", "pair.move.apply"],
      message: "Moved 3 files, freed 2.0 KB",
    },
    {
      name: "yes, some skipped",
      preview: { count: 1, bytes: 1 },
      answer: true,
      apply: { removed: 1, bytes: 1, skipped: 2 },
      sent: ["pair.mode", "pair.move.preview", "pair.move.apply"],
      message: "Moved 1 file, freed 1 bytes (2 skipped, kept here)",
    },
    {
      name: "yes, an empty apply reply",
      preview: { count: 1, bytes: 1 },
      answer: true,
      apply: null,
      sent: ["pair.mode", "pair.move.preview", "pair.move.apply"],
      message: "Moved 0 files, freed 0 bytes",
    },
    {
      name: "no",
      preview: { count: 2, bytes: 10 },
      answer: false,
      sent: ["pair.mode", "pair.move.preview"],
      message: "Files kept. The folder stays in Move for new files.",
    },
    {
      name: "an answer that is not exactly yes",
      preview: { count: 2, bytes: 10 },
      answer: "yes",
      sent: ["pair.mode", "pair.move.preview"],
      message: "Files kept. The folder stays in Move for new files.",
    },
    {
      name: "nothing to remove",
      preview: { count: 0, bytes: 0 },
      sent: ["pair.mode", "pair.move.preview"],
      message: "Move: nothing to remove now. New files go to the Recycle Bin after they are saved.",
    },
    {
      name: "a preview without a count",
      preview: { bytes: 99 },
      sent: ["pair.mode", "pair.move.preview"],
      message: "Move: nothing to remove now. New files go to the Recycle Bin after they are saved.",
    },
    {
      name: "no preview reply at all",
      preview: null,
      sent: ["pair.mode", "pair.move.preview"],
      message: "Move: nothing to remove now. New files go to the Recycle Bin after they are saved.",
    },
    {
      name: "a refused apply",
      preview: { count: 4, bytes: 4096 },
      answer: true,
      apply: new Error("the folder's drive is not connected"),
      sent: ["pair.mode", "pair.move.preview", "pair.move.apply"],
      message: "the folder's drive is not connected",
    },
    {
      name: "a failed preview",
      preview: new Error("the agent is not running"),
      sent: ["pair.mode", "pair.move.preview"],
      message: "the agent is not running",
    },
    {
      name: "a failed question",
      preview: { count: 4, bytes: 4096 },
      answer: new Error("dialog.message not allowed"),
      sent: ["pair.mode", "pair.move.preview"],
      message: "dialog.message not allowed",
    },
  ];
  for (const c of cases) {
    const { agent, calls } = fakeAgent({
      "pair.mode": null,
      "pair.move.preview": c.preview,
      "pair.move.apply": c.apply,
    });
    const { ask, asked } = fakeAsk(c.answer);
    const result = await ModeLogic.switchMode(agent, docs, "move", ask);
    assert.deepEqual(calls.map((call) => call.cmd), c.sent, c.name);
    for (const call of calls) assert.equal(call.args.pairId, "p7", c.name);
    assert.deepEqual(calls[0].args, { pairId: "p7", mode: "move" }, c.name);
    assert.deepEqual(result, { mode: "move", message: c.message }, c.name);
    const countAbove0 = c.preview && c.preview.count > 0;
    assert.equal(asked.length, countAbove0 ? 1 : 0, c.name);
  }
});

test("the question names the files, the size and the Recycle Bin", async () => {
  const { agent } = fakeAgent({ "pair.mode": null, "pair.move.preview": { count: 3, bytes: 2048 } });
  const { ask, asked } = fakeAsk(false);
  await ModeLogic.switchMode(agent, docs, "move", ask);
  assert.equal(
    asked[0],
    "Move 3 files to the Recycle Bin and free 2.0 KB? They are already saved in the cloud and open again from there.",
  );
  const one = fakeAgent({ "pair.mode": null, "pair.move.preview": { count: 1, bytes: 1536 } });
  const q = fakeAsk(false);
  await ModeLogic.switchMode(one.agent, docs, "move", q.ask);
  assert.match(q.asked[0], /^Move 1 file to the Recycle Bin and free 1\.5 KB\?/);
});

test("a failing pair.mode ends the switch with the mode as it was", async () => {
  for (const [pair, target, kept] of [
    [{ ...docs, mode: "copy" }, "move", "copy"],
    [{ ...docs, mode: "move" }, "copy", "move"],
  ]) {
    const { agent, calls } = fakeAgent({ "pair.mode": new Error("unknown pair") });
    const { ask, asked } = fakeAsk(true);
    const result = await ModeLogic.switchMode(agent, pair, target, ask);
    assert.equal(calls.length, 1);
    assert.equal(asked.length, 0);
    assert.deepEqual(result, { mode: kept, message: "unknown pair" });
  }
});

test("a target other than move is a switch to copy", async () => {
  const { agent, calls } = fakeAgent({ "pair.mode": null });
  const result = await ModeLogic.switchMode(agent, docs, "MOVE", fakeAsk(true).ask);
  assert.deepEqual(calls, [{ cmd: "pair.mode", args: { pairId: "p7", mode: "copy" } }]);
  assert.equal(result.mode, "copy");
});

test("an agent call that throws at once still gives a result", async () => {
  const agent = () => {
    throw new Error("no bridge");
  };
  const result = await ModeLogic.switchMode(agent, docs, "move", fakeAsk(true).ask);
  assert.deepEqual(result, { mode: "copy", message: "no bridge" });
});
