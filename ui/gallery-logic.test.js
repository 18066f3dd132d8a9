"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const childProcess = require("node:child_process");
const G = require("./gallery-logic.js");

const show = (v) => (typeof v === "string" ? JSON.stringify(v) : String(v));
const MiB = 1024 * 1024;

test("the constants, all twenty exports, frozen", () => {
  assert.equal(G.GAP, 2);
  assert.equal(G.NEIGHBOUR_LIMIT, 67108864);
  assert.deepEqual(G.BAR_COLORS, {
    light: { fill: "#1F7A62", track: "#D3D1CA", border: "#5C6670", background: "#F7F6F2" },
    dark: { fill: "#7FD8B8", track: "#3E454C", border: "#A7B0B8", background: "#121416" },
  });
  assert.equal(Object.keys(G).length, 20);
  for (const frozen of [G, G.BAR_COLORS, G.BAR_COLORS.light, G.BAR_COLORS.dark]) assert.ok(Object.isFrozen(frozen));
});

test("layout: columns and cell side for a width", () => {
  // [width, columns, side]
  const cases = [
    [300, 3, 98],
    [600, 4, 148],
    [1320, 10, 130],
    [-50, 3, 40],
    [0, 3, 40],
    [100, 3, 40],
    [123, 3, 40],
    [124, 3, 40],
    [125, 3, 40],
    [393, 3, 129],
    [394, 3, 130],
    [526, 4, 130],
    [525, 3, 173],
    [1318, 10, 130],
    [1317, 9, 144],
    [NaN, 3, 40],
    [undefined, 3, 40],
    [Infinity, 3, 40],
  ];
  for (const [width, columns, side] of cases) assert.deepEqual(G.layout(width), { columns, side }, show(width));
});

test("layout fills every width from 124 pixels without overflow", () => {
  for (let width = 124; width <= 4000; width += 1) {
    const { columns, side } = G.layout(width);
    assert.ok(Number.isInteger(columns) && columns >= 3, "columns at " + width);
    assert.ok(Number.isInteger(side) && side >= 40, "side at " + width);
    assert.ok(columns * side + G.GAP * (columns - 1) <= width, "overflow at " + width);
    if (width >= 394) assert.ok(side >= 130, "cell under 130 at " + width);
    // From 132 × n − 2 on there are n columns.
    assert.equal(columns, Math.max(3, Math.floor((width + 2) / 132)), "columns at " + width);
  }
});

test("placeholderHeight: rows of side plus gap, and the section's extra 14", () => {
  const cases = [
    [[0, 4, 100], 14],
    [[9, 4, 100], 320],
    [[8, 4, 100], 218],
    [[1, 3, 40], 56],
    [[30, 10, 130], 3 * 132 + 14],
  ];
  for (const [args, want] of cases) assert.equal(G.placeholderHeight(...args), want, args.join(", "));
});

test("month titles and names are those of the (year, month) pair in every time zone", () => {
  assert.equal(G.monthTitle(2026, 3, "en"), "March 2026");
  assert.equal(G.monthTitle(2026, 1, "en"), "January 2026");
  assert.equal(G.monthTitle(2025, 12, "en"), "December 2025");
  assert.equal(G.monthName(12, "en"), "December");
  assert.equal(G.monthName(1, "en"), "January");
  assert.equal(G.monthName(2, "de"), "Februar");
  assert.match(G.monthTitle(2026, 3, "ro"), /^martie 2026$/i);
  // Each locale keeps its own wording, however the calls alternate.
  assert.deepEqual(
    ["de", "en", "de", null].map((locale) => G.monthTitle(2026, 3, locale)),
    ["M\u00e4rz 2026", "March 2026", "M\u00e4rz 2026", G.monthTitle(2026, 3)],
  );
  // No locale means the platform's; the pair's own month whatever zone the computer is in.
  assert.equal(G.monthTitle(2026, 3), new Intl.DateTimeFormat(undefined, { month: "long", year: "numeric" }).format(new Date(2026, 2, 15)));
  // The computer's own zone, far east and far west of UTC, changes nothing.
  const script = 'const G = require(process.argv[1]); process.stdout.write(JSON.stringify([G.monthTitle(2026, 3, "en"), G.monthName(12, "en"), G.monthTitle(2026, 1, "en")]));';
  for (const zone of ["Pacific/Kiritimati", "America/Los_Angeles", "Pacific/Pago_Pago"]) {
    const out = childProcess.execFileSync(process.execPath, ["-e", script, path.join(__dirname, "gallery-logic.js")], {
      env: Object.assign({}, process.env, { TZ: zone }),
      encoding: "utf8",
    });
    assert.deepEqual(JSON.parse(out), ["March 2026", "December", "January 2026"], zone);
  }
});

test("monthId", () => {
  const cases = [
    [{ year: 2025, month: 2 }, 202502],
    [{ year: 2026, month: 12, count: 3 }, 202612],
    [{ year: 1999, month: 1 }, 199901],
  ];
  for (const [record, want] of cases) assert.equal(G.monthId(record), want);
});

test("groupYears merges neighbouring months of one year and keeps the order", () => {
  const m = (year, month, count) => ({ year, month, count });
  const cases = [
    [
      "newest first over two years",
      [m(2026, 3, 2), m(2025, 12, 1), m(2025, 2, 4)],
      [
        [2026, 2, [3]],
        [2025, 5, [12, 2]],
      ],
    ],
    ["nothing", [], []],
    ["one month", [m(2024, 7, 0)], [[2024, 0, [7]]]],
    // Only neighbours merge: a year that comes back opens a group of its own.
    [
      "a year out of order",
      [m(2026, 1, 1), m(2025, 6, 2), m(2026, 2, 3)],
      [
        [2026, 1, [1]],
        [2025, 2, [6]],
        [2026, 3, [2]],
      ],
    ],
  ];
  for (const [name, months, want] of cases) {
    const years = G.groupYears(months);
    assert.deepEqual(
      years.map((y) => [y.year, y.count, y.months.map((x) => x.month)]),
      want,
      name,
    );
    // The groups hold the records themselves, in the order given.
    assert.deepEqual(years.flatMap((y) => y.months), months, name);
    if (months.length) assert.equal(years[0].months[0], months[0], name);
  }
});

test("durationText: a video's length, null for everything else", () => {
  const video = (duration) => ({ kind: "video", duration });
  const cases = [
    [video(62.4), "1:02"],
    [video(3723), "1:02:03"],
    [video(0), "0:00"],
    [video(0.5), "0:01"],
    [video(59.5), "1:00"],
    [video(599.4), "9:59"],
    [video(3599.5), "1:00:00"],
    [video(36000), "10:00:00"],
    [video(-1), null],
    [video(null), null],
    [{ kind: "video" }, null],
    [video(NaN), null],
    [video(Infinity), null],
    [video("62"), null],
    [{ kind: "photo", duration: null }, null],
    [{ kind: "photo", duration: 12 }, null],
    [{ duration: 12 }, null],
    [null, null],
    [undefined, null],
  ];
  for (const [item, want] of cases) assert.equal(G.durationText(item), want, JSON.stringify(item));
});

test("viewerWindow: the current item, then small photos with originals before and after", () => {
  const photo = (name, extra) => Object.assign({ name, kind: "photo", hasOriginal: true, originalBytes: 1000 }, extra);
  const five = ["a", "b", "c", "d", "e"].map((n) => photo(n));
  const vid = photo("vid", { kind: "video" });
  const p = photo("p");
  const big = photo("big", { originalBytes: 500 * MiB });
  const none = photo("none", { hasOriginal: false });
  const mixed = [vid, p, big, none];
  const names = (list) => list.map((x) => x.name);
  // [items, index, names]
  const cases = [
    [five, 2, ["c", "b", "d"]],
    [five, 0, ["a", "b"]],
    [five, 4, ["e", "d"]],
    [mixed, 1, ["p"]],
    [mixed, 2, ["big", "p"]],
    [mixed, 0, ["vid", "p"]],
    [mixed, 3, ["none"]],
    [[p], 0, ["p"]],
    // The limit itself still loads ahead; one byte more does not.
    [[photo("at", { originalBytes: 64 * MiB }), p], 1, ["p", "at"]],
    [[photo("over", { originalBytes: 64 * MiB + 1 }), p], 1, ["p"]],
    // An absent size counts as 0; only a true hasOriginal counts.
    [[photo("nosize", { originalBytes: undefined }), p], 1, ["p", "nosize"]],
    [[photo("truthy", { hasOriginal: 1 }), p], 1, ["p"]],
    [[photo("kindless", { kind: undefined }), p], 1, ["p", "kindless"]],
    // An index that names no item leaves nothing to load.
    [five, 5, []],
    [five, -1, []],
    [five, 1.5, []],
    [[], 0, []],
  ];
  for (const [items, index, want] of cases) assert.deepEqual(names(G.viewerWindow(items, index)), want, names(items) + " @ " + index);
});

test("isGenericName: the names an edited iPhone photo shares", () => {
  const generic = ["FullSizeRender.heic", "fullsizerender.JPG", "Penultimate.jpg", "Adjustments.plist", "", null, undefined, "  FullSizeRender .jpg", "fullsizerender", ".jpg", "   "];
  const named = ["IMG_1234.HEIC", "IMG_E1234.JPG", "FullSizeRender.heic.jpg", "FullSizeRender2.heic", "Beach.penultimate", "render.jpg"];
  for (const name of generic) assert.equal(G.isGenericName(name), true, show(name));
  for (const name of named) assert.equal(G.isGenericName(name), false, show(name));
  assert.equal(G.isGenericName(), true);
});

test("viewerTitle: the day and the time in the given locale and zone", () => {
  const nov19 = Date.UTC(2026, 10, 19, 14, 3);
  const title = G.viewerTitle(nov19, "en-GB", "UTC");
  assert.ok(title.includes("19 Nov 2026"), title);
  assert.ok(title.endsWith(" \u00b7 14:03"), title);
  assert.ok(G.viewerTitle(nov19, "en-GB", "Europe/Bucharest").endsWith(" \u00b7 16:03"));
  assert.ok(G.viewerTitle(nov19, "en-GB", "America/New_York").endsWith(" \u00b7 09:03"));
  // Just before midnight in UTC is already the next day further east.
  assert.ok(G.viewerTitle(Date.UTC(2026, 10, 19, 23, 30), "en-GB", "Asia/Tokyo").includes("20 Nov 2026"));
  // Whatever is no instant reads as 1 January 1970, 00:00 UTC.
  for (const bad of [0, undefined, null, NaN, "1763560980000", Infinity, 1e300, {}]) {
    const t = G.viewerTitle(bad, "en-GB", "UTC");
    assert.ok(t.includes("1 Jan 1970") && t.endsWith(" \u00b7 00:00"), show(bad) + " gave " + t);
  }
  // No locale and no zone: the platform's.
  const day = new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short", year: "numeric" }).format(new Date(nov19));
  const time = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }).format(new Date(nov19));
  assert.equal(G.viewerTitle(nov19), day + " \u00b7 " + time);
});

test("percent: a whole percent held between 0 and 100", () => {
  const cases = [
    [33.6, "34%"],
    [33.5, "34%"],
    [33.4, "33%"],
    [140, "100%"],
    [100, "100%"],
    [0, "0%"],
    [-3, "0%"],
    [-0.4, "0%"],
    [undefined, "0%"],
    [null, "0%"],
    [NaN, "0%"],
    ["50", "0%"],
    [Infinity, "100%"],
  ];
  for (const [value, want] of cases) assert.equal(G.percent(value), want, show(value));
  assert.equal(G.percent(), "0%");
});

test("stepLabel", () => {
  const cases = [
    ["downloading", "Downloading\u2026"],
    ["decrypting", "Decrypting\u2026"],
    ["Decrypting", "Downloading\u2026"],
    [undefined, "Downloading\u2026"],
  ];
  for (const [step, want] of cases) assert.equal(G.stepLabel(step), want, show(step));
  for (const [, text] of cases) assert.equal(text.at(-1), "\u2026");
});

test("bytesSize: decimal units, one decimal under 100, re-checked after rounding", () => {
  const cases = [
    [0, "0 B"],
    [999, "999 B"],
    [1, "1 B"],
    [999.4, "999 B"],
    [1000, "1.0 KB"],
    [1049, "1.0 KB"],
    [1050, "1.1 KB"],
    [452000, "452 KB"],
    [99949, "99.9 KB"],
    [99950, "100 KB"],
    [999499, "999 KB"],
    [999500, "1.0 MB"],
    [45200000, "45.2 MB"],
    [193000000, "193 MB"],
    [99960000, "100 MB"],
    [999960000, "1.0 GB"],
    [1500000000, "1.5 GB"],
    [999.5e12, "1000 TB"],
    [2e12, "2.0 TB"],
    [123456e12, "123456 TB"],
    [-5, "0 B"],
    [NaN, "0 B"],
    [Infinity, "0 B"],
    [undefined, "0 B"],
    ["4500", "0 B"],
  ];
  for (const [value, want] of cases) assert.equal(G.bytesSize(value), want, show(value));
});

test("transferText: the verb, the bytes, the total when known, the rate when above 0", () => {
  const cases = [
    [["Downloading", 45200000, 193000000, 452000], "Downloading: 45.2 MB / 193 MB @ 452 KB/s"],
    [["Downloading", 45200000, 0, 452000], "Downloading: 45.2 MB @ 452 KB/s"],
    [["Downloading", 45200000, undefined, 452000], "Downloading: 45.2 MB @ 452 KB/s"],
    [["Downloading", 0, 193000000, null], "Downloading: 0 B / 193 MB"],
    [["Downloading", 0, 193000000, 0], "Downloading: 0 B / 193 MB"],
    [["Downloading", 0, 193000000, -10], "Downloading: 0 B / 193 MB"],
    [["Downloading", undefined, undefined, undefined], "Downloading: 0 B"],
    [["Saving", 1500, 3000, 999], "Saving: 1.5 KB / 3.0 KB @ 999 B/s"],
  ];
  for (const [args, want] of cases) assert.equal(G.transferText(...args), want, args.join(", "));
});

test("rateSmoother: averaged over the window, decays when stalled, never negative", () => {
  // [bytes so far, now, rate]
  const run = (smoother, steps) => {
    for (const [bytes, now, want] of steps) assert.equal(smoother.add(bytes, now), want, bytes + " at " + now);
  };
  run(G.rateSmoother(4000), [
    [0, 0, null],
    [1000, 1000, 1000],
    [10000, 1100, 9091],
    [10000, 5000, 2250],
    [10000, 6000, 0],
    [10000, 12000, 0],
  ]);
  // The window defaults to 4000 ms.
  run(G.rateSmoother(null), [
    [0, 0, null],
    [10000, 1100, 9091],
    [10000, 5100, 0],
  ]);
  run(G.rateSmoother(), [
    [0, 0, null],
    [1000, 1000, 1000],
    [10000, 1100, 9091],
    [10000, 5000, 2250],
    [10000, 6000, 0],
  ]);
  // A retry that starts again from 0 is no progress, and then counts from where it is.
  run(G.rateSmoother(4000), [
    [5000, 0, null],
    [8000, 1000, 3000],
    [0, 2000, 0],
    [4000, 3000, 0],
  ]);
  // No time passed, or time went back: no rate.
  run(G.rateSmoother(4000), [
    [0, 1000, null],
    [500, 1000, null],
    [900, 900, null],
    [2000, 2000, 2000],
  ]);
  // A short window forgets a burst sooner.
  run(G.rateSmoother(1000), [
    [0, 0, null],
    [6000, 500, 12000],
    [6000, 1500, 0],
  ]);
  // Each smoother keeps its own samples.
  const a = G.rateSmoother();
  const b = G.rateSmoother();
  a.add(0, 0);
  assert.equal(b.add(100, 1000), null);
  assert.equal(a.add(100, 1000), 100);
});

test("keepForward: bars never move back, a new step starts its own bar", () => {
  const step = (stepName, stepPercent, overall, bytesDone, bytesTotal) => ({ step: stepName, stepPercent, overall, bytesDone, bytesTotal });
  assert.equal(G.keepForward(undefined, step("downloading", 5, 2, 10, 100)).overall, 2);
  const first = step("downloading", 5, 2, 10, 100);
  assert.equal(G.keepForward(null, first), first);

  // One step, overall going back and forth; bytes done keeps the largest seen.
  const overalls = [92, 78, 85, 80, 95, 90, 100];
  const bytes = [900, 400, 1000, 200, 700, 300, 500];
  let shown = null;
  const seen = [];
  overalls.forEach((overall, i) => {
    shown = G.keepForward(shown, step("downloading", overall, overall, bytes[i], 2000));
    seen.push(shown.overall);
  });
  assert.deepEqual(seen, [92, 92, 92, 92, 95, 95, 100]);
  assert.equal(shown.bytesDone, 1000);

  // A retry, the switch to decrypting, and a total that grows.
  const walk = [
    [step("downloading", 60, 30, 600, 1000), { stepPercent: 60, overall: 30, bytesDone: 600, bytesTotal: 1000 }],
    [step("downloading", 0, 0, 0, 1000), { stepPercent: 60, overall: 30, bytesDone: 600, bytesTotal: 1000 }],
    [step("decrypting", 0, 50, 0, 800), { stepPercent: 0, overall: 50, bytesDone: 0, bytesTotal: 800 }],
    [step("decrypting", 40, 70, 320, 800), { stepPercent: 40, overall: 70, bytesDone: 320, bytesTotal: 800 }],
    [step("decrypting", 10, 55, 320, 3200), { stepPercent: 40, overall: 70, bytesDone: 320, bytesTotal: 3200 }],
  ];
  shown = null;
  for (const [next, want] of walk) {
    shown = G.keepForward(shown, next);
    assert.deepEqual(
      { stepPercent: shown.stepPercent, overall: shown.overall, bytesDone: shown.bytesDone, bytesTotal: shown.bytesTotal },
      want,
      JSON.stringify(next),
    );
    assert.equal(shown.step, next.step);
  }

  // Missing values count as 0; other fields come from the new record; neither input changes.
  const previous = Object.freeze({ step: "downloading", stepPercent: 20, overall: 10, bytesDone: 50, bytesTotal: 500, bps: 9, phase: "loading" });
  const next = Object.freeze({ step: "downloading", bytesTotal: 400, bps: 3, ticket: "open-4" });
  assert.deepEqual(G.keepForward(previous, next), { step: "downloading", stepPercent: 20, overall: 10, bytesDone: 50, bytesTotal: 400, bps: 3, ticket: "open-4" });
  const changed = G.keepForward(previous, { step: "decrypting", ticket: "open-4" });
  assert.deepEqual(changed, { step: "decrypting", overall: 10, ticket: "open-4" });
  assert.equal(G.keepForward({ step: "decrypting" }, { step: "decrypting" }).overall, 0);
});

test("contrast: the WCAG 2 ratio, either order", () => {
  const cases = [
    ["#000000", "#FFFFFF", 21],
    ["#ffffff", "#ffffff", 1],
    ["#777777", "#FFFFFF", 4.48],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(Number(G.contrast(a, b).toFixed(2)), want, a + " " + b);
    assert.equal(G.contrast(a, b), G.contrast(b, a));
  }
});

test("both bar palettes reach 3 to 1 in the three pairs", () => {
  const want = { light: [3.42, 4.83, 5.41], dark: [5.75, 10.92, 8.39] };
  for (const [name, p] of Object.entries(G.BAR_COLORS)) {
    const ratios = [G.contrast(p.fill, p.track), G.contrast(p.fill, p.background), G.contrast(p.border, p.background)];
    for (const r of ratios) assert.ok(r >= 3, name + " " + r);
    assert.deepEqual(ratios.map((r) => Number(r.toFixed(2))), want[name], name);
  }
});

test("the style sheet carries each palette's bar colours", () => {
  const css = fs.readFileSync(path.join(__dirname, "style.css"), "utf8").toLowerCase();
  const dark = css.indexOf("prefers-color-scheme: dark");
  assert.ok(dark > 0, "a dark scheme block");
  const blocks = { light: css.slice(0, dark), dark: css.slice(dark) };
  for (const [name, p] of Object.entries(G.BAR_COLORS)) {
    for (const key of ["fill", "track", "border", "background"]) {
      assert.ok(blocks[name].includes(p[key].toLowerCase()), name + " " + key + " " + p[key]);
    }
  }
});

test("in a page the script publishes the same rules as the global GalleryLogic", () => {
  const source = fs.readFileSync(path.join(__dirname, "gallery-logic.js"), "utf8");
  const page = vm.createContext({});
  vm.runInContext(source, page);
  assert.equal(typeof page.GalleryLogic, "object");
  assert.equal(page.GalleryLogic.bytesSize(45200000), "45.2 MB");
  assert.equal(Object.keys(page.GalleryLogic).length, 20);
});
