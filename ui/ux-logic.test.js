"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const UxLogic = require("./ux-logic.js");

// A recorder over a hand-moved clock, with every batch kept.
function recorder(start = 1_000_000) {
  const batches = [];
  const clock = { t: start };
  const ux = UxLogic.create((batch) => batches.push(batch), () => clock.t);
  return { ux, batches, clock };
}

test("identifiers", () => {
  const cases = [
    ["media", true],
    ["a", true],
    ["gal.cell-2_x", true],
    ["a".repeat(48), true],
    ["a".repeat(49), false],
    ["", false],
    ["Media", false],
    ["my screen", false],
    ["2fa", false],
    ["_x", false],
    ["holiday.jpg/x", false],
    ["café", false],
    ["media\n", false],
    [null, false],
    [undefined, false],
    [42, false],
    [["media"], false],
  ];
  const { ux } = recorder();
  for (const [value, ok] of cases) {
    assert.equal(UxLogic.isId(value), ok, JSON.stringify(value));
    assert.equal(ux.isId(value), ok, JSON.stringify(value));
  }
});

test("screen: view, leave with its time, repeats ignored, leaving with nothing", () => {
  const { ux, batches, clock } = recorder();
  ux.screen("media");
  clock.t += 12500;
  ux.screen("gallery");
  ux.screen("gallery");
  clock.t += 300;
  ux.screen(null);
  ux.screen(null);
  assert.deepEqual(batches, [
    [{ ev: "scr.view", scr: "media" }],
    [
      { ev: "scr.leave", scr: "media", ms: 12500 },
      { ev: "scr.view", scr: "gallery" },
    ],
    [{ ev: "scr.leave", scr: "gallery", ms: 300 }],
  ]);
});

test("arguments that fail their check send nothing and change nothing", () => {
  const { ux, batches, clock } = recorder();
  ux.screen("media");
  batches.length = 0;
  clock.t += 1000;
  ux.screen("Holiday Photos");
  ux.screen(7);
  ux.tap("media", "IMG_0001.JPG");
  ux.tap("media");
  ux.load("gallery", "month", clock.t - 5, "maybe");
  ux.load("gallery", "month", "yesterday", "done");
  ux.items("gallery", "mönth", 1, 2);
  ux.items("gallery", "month", 1.5, 2);
  ux.items("gallery", "month", "3", 2);
  ux.items("gallery", "month", -1, 2);
  ux.items("gallery", "month", 1, NaN);
  assert.deepEqual(batches, []);
  // The current screen is still media, with its original start time.
  ux.screen("chats");
  assert.deepEqual(batches, [
    [
      { ev: "scr.leave", scr: "media", ms: 1000 },
      { ev: "scr.view", scr: "chats" },
    ],
  ]);
});

test("tap, load and items each send one batch with one event", () => {
  const { ux, batches, clock } = recorder();
  ux.tap("gallery", "cell");
  const start = clock.t;
  clock.t += 250.4;
  ux.load("gallery", "month", start, "done");
  ux.items("gallery", "month", 0, 2000);
  for (const res of ["fail", "left", "cancel"]) ux.load("gallery", "month", start, res);
  assert.deepEqual(batches.slice(0, 3), [
    [{ ev: "tap", scr: "gallery", el: "cell" }],
    [{ ev: "load", scr: "gallery", el: "month", ms: 250, res: "done" }],
    [{ ev: "items", scr: "gallery", el: "month", n: 0, m: 2000 }],
  ]);
  assert.deepEqual(batches.slice(3).map((b) => b[0].res), ["fail", "left", "cancel"]);
});

test("foreground and background pair up", () => {
  const { ux, batches, clock } = recorder();
  ux.background();
  ux.foreground();
  ux.foreground();
  clock.t += 60000;
  ux.background();
  ux.background();
  assert.deepEqual(batches, [[{ ev: "app.fg" }], [{ ev: "app.bg", ms: 60000 }]]);
});

test("durations are rounded and held between 0 and one day", () => {
  const cases = [
    [0, 0],
    [0.5, 1],
    [1234.4, 1234],
    [-5000, 0],
    [86400000, 86400000],
    [86400001, 86400000],
    [7 * 86400000, 86400000],
  ];
  for (const [elapsed, ms] of cases) {
    const { ux, batches, clock } = recorder();
    ux.foreground();
    clock.t += elapsed;
    ux.background();
    assert.deepEqual(batches[1], [{ ev: "app.bg", ms }], String(elapsed));
  }
});

test("a sink that throws or rejects never reaches the caller", async () => {
  const throwing = UxLogic.create(() => {
    throw new Error("sink down");
  });
  assert.doesNotThrow(() => {
    throwing.screen("media");
    throwing.foreground();
    throwing.tap("media", "add");
  });
  const rejecting = UxLogic.create(() => Promise.reject("the agent is not running"));
  rejecting.screen("media");
  // An unhandled rejection would fail the run; give it a turn to surface.
  await new Promise((resolve) => setImmediate(resolve));
});

test("the default clock is the wall clock", () => {
  const batches = [];
  const ux = UxLogic.create((b) => batches.push(b));
  ux.foreground();
  ux.background();
  const ms = batches[1][0].ms;
  assert.ok(ms >= 0 && ms < 1000);
});
