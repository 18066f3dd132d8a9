// Runs in the page: every text the user can see now, with the contrast between its colour and
// what lies behind it as the engine computed both, against the WCAG AA minimum (4.5:1, or 3:1
// for large text). Translucent colours, backgrounds and group opacity are composed the way the
// engine paints them; the page's own background is the system colour Canvas.
// Arguments: a list of selectors whose texts are drawn over pictures (their colour cannot be
// judged from styles) and are left out, and the selector of the part to check (the whole body
// when null). Result: how many texts were checked and those below the minimum.
const skip = arguments[0] || [];
const within = arguments[1] ? document.querySelector(arguments[1]) : document.body;

function parse(text) {
  const m = /rgba?\(([^)]+)\)/.exec(text);
  if (!m) return null;
  const parts = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
  return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
}

function systemColour(name) {
  const probe = document.createElement("div");
  probe.style.color = name;
  document.body.appendChild(probe);
  const colour = parse(getComputedStyle(probe).color);
  probe.remove();
  return colour;
}

// Premultiplied colours, so that "over" and opacity are plain sums and products.
const pre = (c) => ({ r: c.r * c.a, g: c.g * c.a, b: c.b * c.a, a: c.a });
const CLEAR = { r: 0, g: 0, b: 0, a: 0 };
const over = (top, below) => ({
  r: top.r + below.r * (1 - top.a),
  g: top.g + below.g * (1 - top.a),
  b: top.b + below.b * (1 - top.a),
  a: top.a + below.a * (1 - top.a),
});
const fade = (c, o) => ({ r: c.r * o, g: c.g * o, b: c.b * o, a: c.a * o });

// The colour of one pixel of `chain` (root first): the backgrounds, and the text colour on top
// when `ink` is given, each group faded by its element's opacity.
function paint(chain, ink) {
  function group(i) {
    const style = getComputedStyle(chain[i]);
    let c = pre(parse(style.backgroundColor) || CLEAR);
    if (i + 1 < chain.length) c = over(group(i + 1), c);
    else if (ink) c = over(pre(ink), c);
    return fade(c, Number(style.opacity));
  }
  const canvas = pre(systemColour("Canvas"));
  const c = over(group(0), canvas);
  return { r: c.r, g: c.g, b: c.b };
}

function luminance(c) {
  const lin = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

function large(style) {
  const px = parseFloat(style.fontSize);
  return px >= 24 || (px >= 18.66 && Number(style.fontWeight) >= 700);
}

function seen(el) {
  if (el.getClientRects().length === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility === "visible" && Number(style.opacity) > 0;
}

const hex = (c) => "#" + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

function chainOf(el) {
  const chain = [];
  for (let n = el; n; n = n.parentElement) chain.unshift(n);
  return chain;
}

function where(el) {
  const parts = [];
  for (let n = el; n && n !== document.body && parts.length < 4; n = n.parentElement) {
    let part = n.localName + (n.id ? "#" + n.id : "");
    if (n.classList.length > 0) part += "." + Array.from(n.classList).join(".");
    parts.unshift(part);
    if (n.id) break;
  }
  return parts.join(" > ");
}

// The engine does not report a placeholder's own style, so it is read from the page's sheets:
// the last rule for ::placeholder that applies, or the engine's own dark grey without one.
function placeholderInk(el) {
  let colour = parse("rgb(169, 169, 169)");
  let opacity = 1;
  for (const sheet of document.styleSheets) {
    let rules = [];
    try {
      rules = sheet.cssRules;
    } catch (_) {
      out.unread = (out.unread || 0) + 1; // a sheet of another origin
    }
    for (const rule of rules) {
      if (!rule.selectorText || !rule.selectorText.includes("::placeholder")) continue;
      const applies = rule.selectorText.split(",").some((s) => {
        const base = s.replace("::placeholder", "").trim();
        return base === "" || el.matches(base);
      });
      if (!applies) continue;
      if (rule.style.color) colour = systemColour(rule.style.color);
      if (rule.style.opacity) opacity = Number(rule.style.opacity);
    }
  }
  return { r: colour.r, g: colour.g, b: colour.b, a: colour.a * opacity };
}

function check(el, text, ink, style, out) {
  const chain = chainOf(el);
  const fg = paint(chain, ink);
  const bg = paint(chain, null);
  const need = large(style) ? 3 : 4.5;
  const got = ratio(fg, bg);
  out.checked += 1;
  if (got + 1e-9 < need) {
    out.low.push({ where: where(el), text: text.slice(0, 60), ratio: Math.round(got * 100) / 100, need, fg: hex(fg), bg: hex(bg) });
  }
}

const out = { checked: 0, low: [] };
for (const el of [within, ...within.querySelectorAll("*")]) {
  if (skip.some((s) => el.closest(s))) continue;
  if (el.closest("script, style, template, svg") || !seen(el)) continue;
  // Disabled controls are exempt from the minimum.
  if (el.closest("button:disabled, input:disabled, textarea:disabled")) continue;
  const style = getComputedStyle(el);
  const own = Array.from(el.childNodes)
    .filter((n) => n.nodeType === Node.TEXT_NODE)
    .map((n) => n.data)
    .join("")
    .trim();
  if (own !== "") check(el, own, parse(style.color), style, out);
  if ((el.localName === "input" || el.localName === "textarea") && el.placeholder && el.value === "") {
    check(el, el.placeholder, placeholderInk(el), style, out);
  }
}
return out;
