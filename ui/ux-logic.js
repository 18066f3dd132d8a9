// The anonymous usage recorder. Events carry fixed lower-case codes written into the page's
// scripts, never a title, a name or any visible text; anything that does not pass the checks
// is dropped here, before it can leave the page. The sink and the clock are handed in.
(function (root) {
  "use strict";

  const ID = /^[a-z][a-z0-9_.-]{0,47}$/;
  const RESULTS = Object.freeze(["done", "fail", "left", "cancel"]);
  const DAY_MS = 86400000;

  function isId(value) {
    return typeof value === "string" && ID.test(value);
  }

  function isCount(value) {
    return Number.isInteger(value) && value >= 0;
  }

  function create(sink, clock) {
    const now = typeof clock === "function" ? clock : () => Date.now();
    let current = null; // { scr, since }
    let foregroundSince = null;

    function duration(start) {
      const ms = Math.round(now() - start);
      if (!(ms > 0)) return 0;
      return ms > DAY_MS ? DAY_MS : ms;
    }

    // Reporting never fails and never waits: whatever the sink does is its own business.
    function send(batch) {
      if (batch.length === 0) return;
      try {
        const pending = sink(batch);
        if (pending && typeof pending.catch === "function") pending.catch(() => {});
      } catch (_) {
        // dropped on purpose
      }
    }

    function screen(scr) {
      const leaving = scr === null || scr === undefined;
      if (!leaving && !isId(scr)) return;
      if (current && current.scr === scr) return;
      if (leaving && !current) return;
      const batch = [];
      if (current) batch.push({ ev: "scr.leave", scr: current.scr, ms: duration(current.since) });
      current = leaving ? null : { scr, since: now() };
      if (!leaving) batch.push({ ev: "scr.view", scr });
      send(batch);
    }

    function tap(scr, el) {
      if (!isId(scr) || !isId(el)) return;
      send([{ ev: "tap", scr, el }]);
    }

    function load(scr, el, start, res) {
      if (!isId(scr) || !isId(el) || !RESULTS.includes(res)) return;
      // A start time that is no number would make the duration meaningless.
      if (typeof start !== "number" || !Number.isFinite(start)) return;
      send([{ ev: "load", scr, el, ms: duration(start), res }]);
    }

    function items(scr, el, n, m) {
      if (!isId(scr) || !isId(el) || !isCount(n) || !isCount(m)) return;
      send([{ ev: "items", scr, el, n, m }]);
    }

    function foreground() {
      if (foregroundSince !== null) return;
      foregroundSince = now();
      send([{ ev: "app.fg" }]);
    }

    function background() {
      if (foregroundSince === null) return;
      const ms = duration(foregroundSince);
      foregroundSince = null;
      send([{ ev: "app.bg", ms }]);
    }

    return Object.freeze({ isId, screen, tap, load, items, foreground, background });
  }

  const UxLogic = Object.freeze({ create, isId, RESULTS });

  root.UxLogic = UxLogic;
  if (typeof module !== "undefined") module.exports = UxLogic;
})(typeof globalThis !== "undefined" ? globalThis : this);
