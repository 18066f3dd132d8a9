// Measuring scripts run inside the program's page through WebDriver. Each function takes its
// options and resolves with plain figures; nothing here changes what the page does.
/* exported probeFirstGrid, probeScroll, probeResize, probeDeep, probeChat */
"use strict";

function decodedThumbs() {
  let n = 0;
  for (const img of document.querySelectorAll("#gal-months .gal-cell img")) if (img.complete && img.naturalWidth > 0) n += 1;
  return n;
}

function cellsOnScreen() {
  const area = document.getElementById("gal-scroll").getBoundingClientRect();
  let n = 0;
  for (const cell of document.querySelectorAll("#gal-months .gal-cell")) {
    const r = cell.getBoundingClientRect();
    if (r.bottom > area.top && r.top < area.bottom) n += 1;
  }
  return n;
}

// Long tasks where the engine reports them; null where it does not.
function watchLongTasks() {
  const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
  if (!types.includes("longtask")) return { stop: () => null };
  const tasks = [];
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push(Math.round(e.duration));
  });
  observer.observe({ entryTypes: ["longtask"] });
  return {
    stop: () => {
      observer.disconnect();
      return tasks;
    },
  };
}

// Time spent in the page's own script: the callbacks of its intersection observers and timers
// (where the grid makes, fills and empties its blocks and lays itself out anew after a resize),
// wrapped once before the page makes them. Replies from the agent continue in promise callbacks,
// which this does not see.
function timeScripts() {
  if (window.__scriptTime) return window.__scriptTime;
  const spent = { ms: 0, calls: 0 };
  window.__scriptTime = spent;
  const timed = (fn) =>
    function (...args) {
      const t = performance.now();
      try {
        return fn.apply(this, args);
      } finally {
        spent.ms += performance.now() - t;
        spent.calls += 1;
      }
    };
  const Observer = window.IntersectionObserver;
  window.IntersectionObserver = class extends Observer {
    constructor(callback, options) {
      super(timed(callback), options);
    }
  };
  const later = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => later(typeof fn === "function" ? timed(fn) : fn, ms, ...rest);
  return spent;
}

// Style and layout brought up to date now, timed: what the engine would spend on them before
// painting the frame.
function forcedLayoutMs(area) {
  const t = performance.now();
  void area.scrollHeight;
  void document.body.getBoundingClientRect();
  return performance.now() - t;
}

function sum(values) {
  return values.reduce((a, b) => a + b, 0);
}

function share(part, whole) {
  return whole > 0 ? Math.round((1000 * part) / whole) / 1000 : null;
}

// From the Gallery tab click to the first frame with a cell on screen, and to the frame where
// six thumbnails are decoded.
function probeFirstGrid(timeoutMs) {
  return new Promise((resolve) => {
    timeScripts();
    const t0 = performance.now();
    const out = { months_ms: null, grid_ms: null, thumbs_ms: null, sections: 0 };
    document.querySelector('#tabs button[data-tab="gallery"]').click();
    const frame = () => {
      const now = performance.now() - t0;
      // The month list drawn (placeholders), before the first month's items fill it.
      if (out.months_ms === null && !document.getElementById("gal-on").hidden) out.months_ms = now;
      if (out.grid_ms === null && !document.getElementById("gal-on").hidden && cellsOnScreen() > 0) out.grid_ms = now;
      if (out.grid_ms !== null && out.thumbs_ms === null && decodedThumbs() >= 6) out.thumbs_ms = now;
      if ((out.grid_ms !== null && out.thumbs_ms !== null) || now > timeoutMs) {
        out.sections = document.querySelectorAll("#gal-months > section").length;
        resolve(out);
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// Scrolls the grid from top to bottom at a steady speed, recording every frame's delta.
function probeScroll(pxPerSecond) {
  return new Promise((resolve) => {
    const area = document.getElementById("gal-scroll");
    area.scrollTop = 0;
    const longTasks = watchLongTasks();
    const spent = timeScripts();
    const deltas = [];
    const scripts = [];
    const layouts = [];
    let start = null;
    let last = null;
    let lastScript = spent.ms;
    const frame = (t) => {
      if (start === null) start = t;
      if (last !== null) {
        deltas.push(t - last);
        scripts.push(spent.ms - lastScript);
      }
      last = t;
      const bottom = area.scrollHeight - area.clientHeight;
      const target = Math.min(bottom, ((t - start) * pxPerSecond) / 1000);
      area.scrollTop = target;
      // The observers report after layout; the probe's own forced layout is timed apart from it.
      layouts.push(forcedLayoutMs(area));
      lastScript = spent.ms;
      if (target >= bottom) {
        resolve({
          frames: deltas,
          script_ms: Math.round(sum(scripts)),
          layout_ms: Math.round(sum(layouts)),
          script_share: share(sum(scripts), sum(deltas)),
          layout_share: share(sum(layouts), sum(deltas)),
          script_max_ms: Math.round(Math.max(0, ...scripts)),
          layout_max_ms: Math.round(Math.max(0, ...layouts)),
          seconds: (t - start) / 1000,
          height: area.scrollHeight,
          long_tasks: longTasks.stop(),
          elements: document.getElementsByTagName("*").length,
          cells: document.querySelectorAll("#gal-months .gal-cell").length,
          thumbs: document.querySelectorAll("#gal-months .gal-cell img").length,
        });
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// Brings the largest month on screen and waits until its visible thumbnails are decoded.
function probeDeep(which) {
  return new Promise((resolve) => {
    const area = document.getElementById("gal-scroll");
    const sections = [...document.querySelectorAll("#gal-months > section")];
    let pick = sections[Math.min(sections.length - 1, Math.floor(sections.length * 0.7))];
    if (which === "largest") {
      let most = -1;
      for (const s of sections) {
        const count = Number(s.querySelector(".gal-mc").textContent);
        if (count > most) {
          most = count;
          pick = s;
        }
      }
    }
    area.scrollTop = pick.offsetTop + (which === "largest" ? 400 : 0);
    const t0 = performance.now();
    const frame = () => {
      const onScreen = cellsOnScreen();
      if ((onScreen > 0 && decodedThumbs() >= Math.min(onScreen, 24)) || performance.now() - t0 > 20000) {
        resolve({ month: pick.querySelector(".gal-mt").textContent, cells: document.querySelectorAll("#gal-months .gal-cell").length, on_screen: onScreen });
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// Records frames for `ms` after a resize that the caller makes right after this starts.
function probeResize(ms) {
  return new Promise((resolve) => {
    const longTasks = watchLongTasks();
    const spent = timeScripts();
    const area = document.getElementById("gal-scroll");
    const deltas = [];
    let last = null;
    let lastScript = spent.ms;
    let resizedAt = null;
    window.addEventListener("resize", () => (resizedAt = resizedAt === null ? performance.now() : resizedAt));
    const t0 = performance.now();
    const frame = (t) => {
      if (last !== null) deltas.push({ at: t, d: t - last, script: spent.ms - lastScript, layout: forcedLayoutMs(area) });
      lastScript = spent.ms;
      last = t;
      if (performance.now() - t0 < ms) {
        requestAnimationFrame(frame);
        return;
      }
      // The grid is laid out anew 200 ms after the last resize event: the frames from then on.
      const after = resizedAt === null ? deltas : deltas.filter((f) => f.at >= resizedAt + 200);
      const longest = after.reduce((a, b) => (a === null || b.d > a.d ? b : a), null);
      resolve({
        resized: resizedAt !== null,
        longest_frame_ms: longest ? longest.d : 0,
        // In that frame: the page's script (the grid laid out anew) and the style and layout
        // left for the engine after it.
        longest_script_ms: longest ? Math.round(longest.script) : null,
        longest_layout_ms: longest ? Math.round(longest.layout) : null,
        frames: after.map((f) => f.d),
        long_tasks: longTasks.stop(),
        cells: document.querySelectorAll("#gal-months .gal-cell").length,
        columns: (document.querySelector("#gal-months .gal-body") || { style: {} }).style.gridTemplateColumns,
      });
    };
    requestAnimationFrame(frame);
  });
}

// The Chats screen with one conversation open: the thread's load, a search, a reaction and a
// sent message, each from the user's action to the frame that shows its result.
async function probeChat(conversationId, query) {
  const until = (test, limitMs = 20000) =>
    new Promise((resolve) => {
      const t0 = performance.now();
      const frame = () => {
        if (test() || performance.now() - t0 > limitMs) resolve(performance.now());
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
  const msgs = document.getElementById("msgs");
  const out = {};
  document.querySelector('#tabs button[data-tab="chats"]').click();
  await until(() => document.querySelectorAll("#convs li").length > 0);
  const row = [...document.querySelectorAll("#convs li")].find((li) => li.querySelector(".conv-title").textContent.startsWith(conversationId.title));
  let t = performance.now();
  row.click();
  await until(() => msgs.children.length >= Math.min(100, conversationId.least));
  out.open_ms = performance.now() - t;
  out.rows = msgs.children.length;

  const field = document.getElementById("chat-q");
  const hits = document.getElementById("hits");
  hits.replaceChildren();
  t = performance.now();
  field.value = query;
  field.dispatchEvent(new Event("input"));
  await until(() => hits.children.length > 0);
  out.search_ms = performance.now() - t - 250; // less the wait after the last keystroke
  out.hits = hits.children.length;
  field.value = "";
  field.dispatchEvent(new Event("input"));

  const last = msgs.lastElementChild;
  const pick = last.querySelector(".pick") || [...msgs.querySelectorAll(".pick")].pop();
  if (pick) {
    pick.click();
    const emoji = msgs.querySelector(".picker button");
    const before = msgs.firstElementChild;
    t = performance.now();
    emoji.click();
    await until(() => msgs.firstElementChild !== before);
    out.react_ms = performance.now() - t;
  }

  const draft = document.getElementById("draft");
  const first = msgs.firstElementChild;
  draft.value = "bench " + Date.now();
  t = performance.now();
  document.getElementById("composer").dispatchEvent(new Event("submit", { cancelable: true }));
  await until(() => msgs.firstElementChild !== first && msgs.lastElementChild.textContent.includes(draft.value || "bench"));
  out.send_ms = performance.now() - t;

  // A message from the family ("chat.new" from the agent): from the event to the redrawn thread.
  const arrived = await new Promise((resolve) => {
    let done = false;
    window.__QUORVAN__.event.listen("agent-event", (e) => {
      const payload = e && e.payload !== undefined ? e.payload : e;
      if (!done && payload && payload.event === "chat.new") {
        done = true;
        resolve({ at: performance.now(), top: msgs.firstElementChild });
      }
    });
    setTimeout(() => !done && resolve(null), 30000);
  });
  if (arrived) {
    await until(() => msgs.firstElementChild !== arrived.top);
    out.incoming_ms = performance.now() - arrived.at;
  }
  out.elements = document.getElementsByTagName("*").length;
  return out;
}
