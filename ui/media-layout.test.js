"use strict";
// The style sheet read as text: the rules the screens rely on for their layout.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const css = fs.readFileSync(path.join(__dirname, "style.css"), "utf8");

// Top-level rules as { selectors, decls, media }, with @media blocks opened one level.
function rules(text) {
  const out = [];
  const clean = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const re = /([^{}]+)\{([^{}]*)\}|(@media[^{]+)\{((?:[^{}]*\{[^{}]*\})*[^{}]*)\}/g;
  let m;
  while ((m = re.exec(clean))) {
    if (m[3]) {
      for (const inner of rules(m[4])) out.push({ ...inner, media: m[3].trim() });
      continue;
    }
    const decls = {};
    for (const part of m[2].split(";")) {
      const i = part.indexOf(":");
      if (i > 0) decls[part.slice(0, i).trim()] = part.slice(i + 1).trim();
    }
    out.push({ selectors: m[1].split(",").map((s) => s.trim()), decls, media: null });
  }
  return out;
}

const all = rules(css);
const of = (selector) => all.filter((r) => r.selectors.includes(selector) && r.media === null);

test("the Media section is at most 720px wide and centred, with no vertical margin", () => {
  const media = of("#media");
  assert.equal(media.length, 1);
  assert.equal(media[0].decls["max-width"], "720px");
  assert.equal(media[0].decls.margin, "0 auto");
  // No other rule narrows, widens or moves the section.
  for (const r of all) {
    if (r === media[0]) continue;
    for (const s of r.selectors) {
      if (/#media$/.test(s)) {
        for (const prop of ["width", "max-width", "min-width", "margin", "margin-left", "margin-right"]) {
          assert.equal(r.decls[prop], undefined, `${s} sets ${prop}`);
        }
      }
    }
  }
});

test("an element marked hidden is never displayed", () => {
  const hidden = of("[hidden]");
  assert.equal(hidden.length, 1);
  assert.equal(hidden[0].decls.display, "none !important");
  // Every other display rule is weaker than it.
  for (const r of all) {
    if (r === hidden[0] || r.decls.display === undefined) continue;
    assert.ok(!/!important/.test(r.decls.display), r.selectors.join(", "));
  }
});

test("the main area's padding goes while the Gallery shows", () => {
  assert.equal(of("main")[0].decls.padding, "16px");
  const gallery = all.find((r) => r.selectors.some((s) => /^main:has\(.*#gallery:not\(\[hidden\]\)\)$/.test(s)));
  assert.ok(gallery, "a rule for the main area while the Gallery shows");
  assert.equal(gallery.decls.padding, "0");
});

test("the Media screen's status line and QR code", () => {
  const msg = of("#msg")[0].decls;
  assert.equal(msg["min-height"], "1.4em");
  // The error colour, with a lighter shade where the scheme is dark.
  assert.equal(msg.color, "var(--err)");
  assert.equal(of(":root")[0].decls["--err"], "#c33");
  const qr = of("#qr svg")[0].decls;
  assert.equal(qr.width, "220px");
  assert.equal(qr.height, "220px");
  assert.equal(qr.background, "#fff");
  assert.equal(qr.margin, "12px 0");
});

test("both colour schemes are declared and the bar palette switches", () => {
  assert.equal(of(":root")[0].decls["color-scheme"], "light dark");
  const dark = all.find((r) => r.media && /prefers-color-scheme:\s*dark/.test(r.media) && r.selectors.includes(":root"));
  assert.ok(dark);
  assert.equal(dark.decls["--bar-bg"], "#121416");
});

test("overlays stack in their order: what's new over the viewer", () => {
  assert.equal(of("#viewer")[0].decls["z-index"], "20");
  assert.equal(of("#whatsnew")[0].decls["z-index"], "30");
  assert.equal(of("#whatsnew")[0].decls.position, "fixed");
});

test("a what's-new icon keeps its 28px column beside a note that wraps", () => {
  const icon = of("#whatsnew .wn-icon");
  assert.equal(icon.length, 1);
  assert.equal(icon[0].decls.width, "28px");
  // In the card's flex row an icon that may shrink gives way to a long note.
  assert.equal(icon[0].decls.flex, "none");
});

test("emoji have fonts to come from, and the picker draws them in the page's text colour", () => {
  const EMOJI_FONTS = ['"Apple Color Emoji"', '"Segoe UI Emoji"', '"Noto Color Emoji"'];
  const family = (decls) => decls["font-family"].split(",").map((f) => f.trim());
  // The page's stack ends with them, so every text falls back to a colour emoji font.
  const root = family(of(":root")[0].decls);
  assert.deepEqual(root.slice(0, 3), ['"Segoe UI"', "system-ui", "sans-serif"]);
  assert.deepEqual(root.slice(-3), EMOJI_FONTS);
  // Texts that are emoji alone ask for those fonts first.
  for (const selector of [".picker button", "#whatsnew .wn-icon"]) {
    assert.deepEqual(family(of(selector)[0].decls).slice(0, 3), EMOJI_FONTS, selector);
  }
  // Buttons are white on the accent; the picker's have no fill, so white would be invisible.
  assert.equal(of(".picker button")[0].decls.background, "none");
  assert.equal(of(".picker button")[0].decls.color, "inherit");
});

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" as { r, g, b, a } with channels 0 to 255.
function hexColour(text) {
  let h = text.replace("#", "");
  if (h.length <= 4) h = [...h].map((c) => c + c).join("");
  const v = (i) => parseInt(h.slice(2 * i, 2 * i + 2), 16);
  return { r: v(0), g: v(1), b: v(2), a: h.length === 8 ? v(3) / 255 : 1 };
}

function over(top, below) {
  const mix = (k) => Math.round(top[k] * top.a + below[k] * (1 - top.a));
  return "#" + ["r", "g", "b"].map((k) => mix(k).toString(16).padStart(2, "0")).join("");
}

test("the viewer's texts over a picture read on a white photo and on a black one", () => {
  const { contrast } = require("./gallery-logic.js");
  const text = of("#viewer")[0].decls.color;
  const backing = of(".v-over .v-text");
  assert.equal(backing.length, 1);
  for (const picture of ["#ffffff", "#000000"]) {
    const behind = over(hexColour(backing[0].decls.background), hexColour(picture));
    assert.ok(contrast(over(hexColour(text), hexColour(behind)), behind) >= 4.5, picture);
  }
});
