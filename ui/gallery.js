// The Gallery screen and its viewer: the family's photos and videos by month, and one item at a
// time over the whole window with its original, its progress and "Save to…".
// Names and texts from the agent are written as text only; images come from data: addresses
// built from the agent's Base64 text and from the shell's local file addresses.
(function () {
  "use strict";

  const L = GalleryLogic;

  const INDEX_EVERY_MS = 60000;
  const INDEXED_RELOAD_MS = 800;
  const RESIZE_MS = 200;
  const NEAR_PX = 300;
  // Cells exist only within this distance of the visible part of the grid; farther away a
  // month or a run of rows is an empty block of the height its cells would take, so a library
  // of any size costs what is on screen, and thumbnails that scroll far away are let go.
  const KEEP_PX = 1200;
  const CHUNK_ROWS = 6;
  const QUEUE_ROOM = 256;
  const THUMBS_AT_ONCE = 6;
  const ITEMS_LIMIT = 2000;
  const THUMB_CACHE_MAX = 40;
  const RATE_WINDOW_MS = 4000;
  const UNSHOWN_WIDTH = 600;
  const SCROLL_BAR_ROOM = 12;
  const JPEG_PREFIX = "data:image/jpeg;base64,";
  const SAVE_TITLE = "Choose a folder for the original";
  const CANNOT_DRAW = "This computer's viewer cannot show this format. Use Save to… to open it in another app.";

  const $ = (id) => document.getElementById(id);

  const { bridge, invoke, agent, errorText } = window.PageBridge;

  function ignore() {}

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // The field of a reply, or a failure naming what is missing.
  function field(reply, cmd, name, valid) {
    if (!isObject(reply) || !valid(reply[name])) throw "the agent's reply to " + cmd + " has no " + name;
    return reply[name];
  }

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  // Whether `node` still hangs below `ancestor`.
  function inside(node, ancestor) {
    for (let n = node; n; n = n.parentNode) if (n === ancestor) return true;
    return false;
  }

  function keyOf(item) {
    return String(item.owner) + "/" + String(item.fileId);
  }

  function tabShown() {
    return !$("gallery").hidden;
  }

  // ================================ the tab ================================

  const G = { sources: [], owner: null, months: [], loaded: new Map(), opened: false, sig: null };
  const openYears = new Set();
  let indexing = false;
  let reloadTimer = null;
  let resizeTimer = null;
  let grid = L.layout(UNSHOWN_WIDTH);
  let thumbQueue = [];
  let queueRoom = QUEUE_ROOM;
  let thumbsInFlight = 0;
  const cells = new WeakMap(); // cell element -> { item, near, queued, loaded }
  const bodies = new WeakMap(); // month body element -> { id, kept, chunks (null while empty) }
  const chunks = new WeakMap(); // chunk element -> { body, from, to, filled, live }
  let bodyById = new Map(); // month id -> body element of the grid drawn last

  const PANELS = { keys: "gal-keys", empty: "gal-empty", error: "gal-err", ready: "gal-on" };

  function showState(state) {
    for (const [name, id] of Object.entries(PANELS)) $(id).hidden = name !== state;
  }

  function filterArgs() {
    return G.owner === null ? {} : { owners: [G.owner] };
  }

  async function reload() {
    try {
      const reply = await agent("gallery.sources", {});
      G.sources = field(reply, "gallery.sources", "sources", Array.isArray);
      if (reply.waitingForKeys === true) {
        G.months = [];
        G.loaded.clear();
        // The grid no longer matches what is known, so the next render draws it anew.
        G.sig = null;
        showState("keys");
        return;
      }
      if (G.owner !== null && !G.sources.some((s) => isObject(s) && s.owner === G.owner)) G.owner = null;
      const months = field(await agent("gallery.months", filterArgs()), "gallery.months", "months", Array.isArray).filter(isObject);
      const before = new Map(G.months.map((m) => [L.monthId(m), m.count]));
      for (const m of months) {
        const id = L.monthId(m);
        if (!before.has(id) || before.get(id) !== m.count) G.loaded.delete(id);
      }
      G.months = months;
      renderSources();
      render();
      showState(months.length > 0 ? "ready" : indexing ? "loading" : "empty");
    } catch (error) {
      $("gal-err-text").textContent = errorText(error);
      showState("error");
    }
  }

  // At most one pass at a time; its own failure is of no interest (offline, or no keys yet:
  // the index that the agent holds stays usable).
  async function indexPass() {
    if (indexing) return;
    indexing = true;
    $("gal-busy").hidden = false;
    try {
      await agent("gallery.refresh", {});
    } catch (_) {
      // ignored
    }
    indexing = false;
    $("gal-busy").hidden = true;
    reload();
  }

  function scheduleReload() {
    if (reloadTimer !== null) return;
    reloadTimer = setTimeout(() => {
      reloadTimer = null;
      reload();
    }, INDEXED_RELOAD_MS);
  }

  // ---- owner bar and year list ----

  function renderSources() {
    const bar = $("gal-sources");
    const sources = G.sources.filter(isObject);
    bar.hidden = sources.length < 2;
    const choices = [[null, "Everyone"]];
    for (const s of sources) {
      const label = s.owner === "mine" ? "Me" : s.name !== undefined && s.name !== null && s.name !== "" ? String(s.name) : "Kid";
      choices.push([s.owner, label]);
    }
    bar.replaceChildren(
      ...choices.map(([owner, label]) => {
        const b = el("button", "seg" + (owner === G.owner ? " on" : ""), label);
        b.type = "button";
        b.addEventListener("click", () => {
          G.owner = owner;
          G.loaded.clear();
          G.sig = null;
          reload();
        });
        return b;
      }),
    );
  }

  function countRow(className, name, count, onClick) {
    const li = el("li");
    const b = el("button", className);
    b.type = "button";
    b.append(el("span", "gal-name", name), el("span", "gal-count", count));
    b.addEventListener("click", onClick);
    li.appendChild(b);
    return li;
  }

  function renderYears() {
    const years = L.groupYears(G.months);
    if (openYears.size === 0 && years.length > 0) openYears.add(years[0].year);
    const rows = [];
    for (const y of years) {
      rows.push(
        countRow("gal-year", y.year, y.count, () => {
          openYears.add(y.year);
          scrollToMonth(L.monthId(y.months[0]));
          renderYears();
        }),
      );
      if (!openYears.has(y.year)) continue;
      for (const m of y.months) {
        rows.push(countRow("gal-month", L.monthName(m.month), m.count, () => scrollToMonth(L.monthId(m))));
      }
    }
    $("gal-years").replaceChildren(...rows);
  }

  function scrollToMonth(id) {
    const body = bodyById.get(id);
    const section = body ? body.parentNode : null;
    if (!section) return;
    $("gal-scroll").scrollTo({ top: section.offsetTop, behavior: "smooth" });
  }

  // ---- the grid ----

  // The scroll area's inner width as the grid panel shows it, also while that panel is still
  // hidden just before the ready state; 600 while the tab itself is not displayed.
  function gridWidth() {
    if (!tabShown()) return UNSHOWN_WIDTH;
    const panel = $("gal-on");
    const wasHidden = panel.hidden;
    panel.hidden = false;
    const width = $("gal-scroll").clientWidth;
    panel.hidden = wasHidden;
    return width > 0 ? width - SCROLL_BAR_ROOM : UNSHOWN_WIDTH;
  }

  let watcher = null;
  let keeper = null;

  // Near view (300 px): a month body loads its month, a cell asks for its thumbnail.
  function onWatched(entries) {
    for (const entry of entries) {
      const target = entry.target;
      const near = entry.isIntersecting === true;
      const body = bodies.get(target);
      if (body) {
        if (near) loadMonth(body.id);
        continue;
      }
      const state = cells.get(target);
      if (!state) continue;
      state.near = near;
      if (near) queueThumb(target);
    }
  }

  // Within keeping distance: a loaded month lays out its runs of rows, a run makes its cells;
  // leaving it, both give them up again. Another tab hides the grid and so takes everything out
  // of view; what was there stays for the user's return.
  function onKept(entries) {
    const toFill = [];
    for (const entry of entries) {
      const target = entry.target;
      const kept = entry.isIntersecting === true;
      if (!kept && !tabShown()) continue;
      const body = bodies.get(target);
      if (body) {
        body.kept = kept;
        if (kept && body.chunks === null && G.loaded.has(body.id)) mountMonth(target);
        else if (!kept && body.chunks !== null) unmountMonth(target);
        continue;
      }
      const chunk = chunks.get(target);
      // A run given up earlier in the same batch of reports makes no cells.
      if (!chunk || !chunk.live) continue;
      if (kept && !chunk.filled) toFill.push(target);
      else if (!kept && chunk.filled) emptyChunk(target);
    }
    // Measured together before any is filled, as when a month is laid out.
    const places = toFill.map(placeOf);
    toFill.forEach((target, i) => {
      const chunk = chunks.get(target);
      if (chunk.live && !chunk.filled) fillChunk(target, places[i]);
    });
  }

  function watch(target) {
    if (watcher === null) {
      watcher = new IntersectionObserver(onWatched, { root: $("gal-scroll"), rootMargin: NEAR_PX + "px 0px" });
    }
    watcher.observe(target);
  }

  function unwatch(target) {
    if (watcher !== null) watcher.unobserve(target);
  }

  function keep(target) {
    if (keeper === null) {
      keeper = new IntersectionObserver(onKept, { root: $("gal-scroll"), rootMargin: KEEP_PX + "px 0px" });
    }
    keeper.observe(target);
  }

  function unkeep(target) {
    if (keeper !== null) keeper.unobserve(target);
  }

  function render() {
    renderYears();
    grid = L.layout(gridWidth());
    const sig = JSON.stringify([G.months, grid.columns, grid.side]);
    if (sig === G.sig) return;
    G.sig = sig;
    if (watcher !== null) watcher.disconnect();
    if (keeper !== null) keeper.disconnect();
    thumbQueue = [];
    bodyById = new Map();
    const sections = G.months.map((m) => {
      const id = L.monthId(m);
      const section = el("section", "gal-month");
      section.dataset.month = String(id);
      const header = el("header", "gal-mh");
      header.append(el("span", "gal-mt", L.monthTitle(m.year, m.month)), el("span", "gal-mc", m.count));
      const body = el("div", "gal-body");
      body.dataset.month = String(id);
      bodies.set(body, { id, kept: false, chunks: null });
      bodyById.set(id, body);
      section.append(header, body);
      return section;
    });
    $("gal-months").replaceChildren(...sections);
    for (const m of G.months) {
      const body = bodyById.get(L.monthId(m));
      fillBody(body, m);
      keep(body);
    }
  }

  // A resize while another tab was shown left the grid laid out for the old width. The tab's
  // section is displayed by now, and the click runs before the next frame, so the grid is drawn
  // for the new width at once.
  function relayoutIfResized() {
    if (G.months.length === 0) return;
    const wanted = L.layout(gridWidth());
    if (wanted.columns !== grid.columns || wanted.side !== grid.side) render();
  }

  function columnsStyle() {
    return "repeat(" + grid.columns + ", " + grid.side + "px)";
  }

  function rowsHeight(rows) {
    return rows > 0 ? rows * (grid.side + L.GAP) - L.GAP : 0;
  }

  function itemsOf(id) {
    return (G.loaded.get(id) || []).filter(isObject);
  }

  // The body's padding (2 above, 12 below) is inside its height.
  function filledHeight(count) {
    return rowsHeight(Math.ceil(count / grid.columns)) + 14;
  }

  function fillBody(body, month) {
    const state = bodies.get(body);
    body.style.gridTemplateColumns = columnsStyle();
    if (!G.loaded.has(state.id)) {
      // A month shows at most its first ITEMS_LIMIT cells (its header still counts them all), so
      // it waits with their height: a taller block would shrink when it loads and move every
      // month below it, and a month or year click would land far from its month.
      const shown = Math.min(Number(month.count) || 0, ITEMS_LIMIT);
      body.style.minHeight = L.placeholderHeight(shown, grid.columns, grid.side) + "px";
      watch(body);
      return;
    }
    body.style.minHeight = "";
    unwatch(body);
    if (state.kept) mountMonth(body);
    else unmountMonth(body);
  }

  // A loaded month near enough: one block per run of rows, each making its cells once near.
  function mountMonth(body) {
    const state = bodies.get(body);
    if (state.chunks !== null) unmountMonth(body);
    const count = itemsOf(state.id).length;
    const perChunk = CHUNK_ROWS * grid.columns;
    const made = [];
    for (let from = 0; from < count; from += perChunk) {
      const to = Math.min(count, from + perChunk);
      const chunk = el("div", "gal-chunk");
      chunk.style.gridTemplateColumns = columnsStyle();
      chunk.style.gridAutoRows = grid.side + "px";
      chunk.style.height = rowsHeight(Math.ceil((to - from) / grid.columns)) + "px";
      chunks.set(chunk, { body, from, to, filled: false, live: true });
      made.push(chunk);
    }
    state.chunks = made;
    body.style.height = "";
    body.replaceChildren(...made);
    // Runs already in reach make their cells now, not a frame later when the report comes. All
    // are measured before any is filled: their heights are fixed, so one layout serves them all
    // (measuring after each fill would lay the whole grid out again for every run).
    const places = made.map(placeOf);
    made.forEach((chunk, i) => {
      const place = places[i];
      if (place !== null && inReach(place, place.top, place.bottom, KEEP_PX)) fillChunk(chunk, place);
      keep(chunk);
    });
  }

  // Where an element and the visible part of the grid are now, or null where the engine cannot
  // measure (the reports decide then).
  function placeOf(element) {
    if (typeof element.getBoundingClientRect !== "function") return null;
    const area = $("gal-scroll").getBoundingClientRect();
    if (!(area.height > 0)) return null;
    const box = element.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, areaTop: area.top, areaBottom: area.bottom };
  }

  // Whether the span from `top` to `bottom` of a measured place lies within `px` of the
  // visible part of the grid.
  function inReach(place, top, bottom, px) {
    return place !== null && bottom > place.areaTop - px && top < place.areaBottom + px;
  }

  // A loaded month far away: an empty block of its cells' height.
  function unmountMonth(body) {
    const state = bodies.get(body);
    for (const chunk of state.chunks || []) {
      unkeep(chunk);
      if (chunks.get(chunk).filled) emptyChunk(chunk);
      chunks.get(chunk).live = false;
    }
    state.chunks = null;
    body.replaceChildren();
    body.style.height = filledHeight(itemsOf(state.id).length) + "px";
  }

  // `place`: the run measured before its cells go in. Its rows have fixed heights, so each
  // cell's place follows from it without laying the grid out again.
  function fillChunk(chunk, place) {
    const state = chunks.get(chunk);
    const items = itemsOf(bodies.get(state.body).id);
    const made = items.slice(state.from, state.to).map(makeCell);
    state.filled = true;
    chunk.replaceChildren(...made);
    made.forEach((cell, i) => {
      watch(cell);
      if (place === null) return;
      const top = place.top + Math.floor(i / grid.columns) * (grid.side + L.GAP);
      if (inReach(place, top, top + grid.side, NEAR_PX)) {
        cells.get(cell).near = true;
        queueThumb(cell);
      }
    });
  }

  // The cells go, and with them their thumbnails; they are made and fetched anew when the rows
  // come back.
  function emptyChunk(chunk) {
    for (const cell of chunk.children) {
      unwatch(cell);
      const state = cells.get(cell);
      if (state) state.near = false;
      // Without its address the image is let go at once, not when the cell is collected.
      for (const img of cell.children) if (img.tagName === "IMG") img.src = "";
    }
    chunks.get(chunk).filled = false;
    chunk.replaceChildren();
  }

  function makeCell(item) {
    const cell = el("div", "gal-cell");
    cell.title = item.name === undefined || item.name === null ? "" : String(item.name);
    if (item.kind === "video") cell.appendChild(el("span", "gal-play", "▶"));
    const length = L.durationText(item);
    if (length !== null) cell.appendChild(el("span", "gal-dur", length));
    cell.addEventListener("click", () => openViewer(item));
    cells.set(cell, { item, near: false, queued: false, loaded: false });
    return cell;
  }

  function loadMonth(id) {
    if (G.loaded.has(id)) return Promise.resolve();
    const month = G.months.find((m) => L.monthId(m) === id);
    if (!month) return Promise.resolve();
    const args = Object.assign(filterArgs(), { year: month.year, month: month.month, limit: ITEMS_LIMIT });
    return agent("gallery.items", args).then((reply) => {
      const items = field(reply, "gallery.items", "items", Array.isArray);
      const listed = G.months.find((m) => L.monthId(m) === id);
      if (!listed) return;
      G.loaded.set(id, items);
      const body = bodyById.get(id);
      if (body && inside(body, $("gal-months"))) fillBody(body, listed);
    }, ignore).catch(ignore);
  }

  // ---- thumbnails of the grid ----

  function queueThumb(cell) {
    const state = cells.get(cell);
    if (!state || state.loaded || state.queued || !state.item.hasThumb) return;
    state.queued = true;
    thumbQueue.push(cell);
    // Cells that scrolled away before their turn would wait here for ever on a long scroll.
    if (thumbQueue.length > queueRoom) {
      thumbQueue = thumbQueue.filter((c) => {
        const s = cells.get(c);
        if (s.near && inside(c, $("gal-months"))) return true;
        s.queued = false;
        return false;
      });
      queueRoom = Math.max(QUEUE_ROOM, 2 * thumbQueue.length);
    }
    pumpThumbs();
  }

  // Latest arrivals first: the cells that came near view last are the ones the user looks at.
  function pumpThumbs() {
    while (thumbsInFlight < THUMBS_AT_ONCE && thumbQueue.length > 0) {
      const cell = thumbQueue.pop();
      const state = cells.get(cell);
      state.queued = false;
      if (!state.near || !inside(cell, $("gal-months"))) continue;
      thumbsInFlight += 1;
      agent("gallery.thumb", { owner: state.item.owner, fileId: state.item.fileId })
        .then((reply) => {
          const jpeg = field(reply, "gallery.thumb", "jpeg", (v) => typeof v === "string");
          const img = el("img");
          img.alt = "";
          img.src = JPEG_PREFIX + jpeg;
          cell.insertBefore(img, cell.firstChild);
          state.loaded = true;
        })
        .catch(ignore)
        .finally(() => {
          thumbsInFlight -= 1;
          pumpThumbs();
        });
    }
  }

  // ================================ the viewer ================================

  const V = {
    items: [],
    index: 0,
    phases: new Map(),
    tickets: new Map(),
    rates: new Map(),
    counter: 0,
    closed: true,
    saveTicket: null,
    saving: null,
    saved: "",
    saveErr: "",
    thumbs: new Map(),
  };
  // What the stage shows now, so that a draw that would show the same thing leaves it alone: a
  // playing video, a spinner's turn and a decoded photo are not started again by every progress
  // event.
  let stageSig = null;

  function startProgress() {
    return { step: "downloading", stepPercent: 0, overall: 0, bytesDone: 0, bytesTotal: 0, bps: null };
  }

  function current() {
    return V.items[V.index] || null;
  }

  function loadedItems() {
    const all = [];
    for (const m of G.months) {
      const items = G.loaded.get(L.monthId(m));
      if (items) for (const item of items) if (isObject(item)) all.push(item);
    }
    return all;
  }

  function cancel(ticket) {
    agent("gallery.cancel", { ticket }).catch(ignore);
  }

  function openViewer(item) {
    const items = loadedItems();
    V.items = items.length > 0 ? items : [item];
    const key = keyOf(item);
    V.index = Math.max(0, V.items.findIndex((i) => keyOf(i) === key));
    V.closed = false;
    V.saving = null;
    V.saved = "";
    V.saveErr = "";
    $("viewer").hidden = false;
    reconcile();
    refreshList();
  }

  function reconcile() {
    const wanted = L.viewerWindow(V.items, V.index);
    const keep = new Set(wanted.map(keyOf));
    for (const key of [...V.phases.keys()]) {
      if (keep.has(key)) continue;
      for (const [ticket, owner] of [...V.tickets]) {
        if (owner !== key) continue;
        cancel(ticket);
        V.tickets.delete(ticket);
      }
      V.phases.delete(key);
    }
    for (const item of wanted) if (!V.phases.has(keyOf(item))) loadItem(item);
    draw();
  }

  function loadItem(item) {
    const key = keyOf(item);
    if (item.hasOriginal !== true) {
      V.phases.set(key, { kind: "preview" });
      return;
    }
    V.counter += 1;
    const ticket = "open-" + V.counter;
    V.tickets.set(ticket, key);
    V.phases.set(key, Object.assign({ kind: "loading" }, startProgress()));
    const settle = (phase) => {
      if (V.closed || V.tickets.get(ticket) !== key) return;
      V.tickets.delete(ticket);
      V.phases.set(key, phase);
      draw();
    };
    agent("gallery.open", { owner: item.owner, fileId: item.fileId, ticket }).then(
      (reply) => {
        let path;
        try {
          path = field(reply, "gallery.open", "path", (v) => typeof v === "string" && v !== "");
        } catch (text) {
          settle({ kind: "failed", text: errorText(text) });
          return;
        }
        settle({ kind: "ready", path });
      },
      (error) => settle({ kind: "failed", text: errorText(error) }),
    );
  }

  // Loads the months around the current item so that stepping crosses month boundaries.
  async function refreshList() {
    const item = current();
    if (!item) return;
    const pos = G.months.findIndex((m) => m.year === item.year && m.month === item.month);
    const ids = [];
    if (pos < 0) {
      if (G.months.length > 0) ids.push(L.monthId(G.months[0]));
    } else {
      for (const i of [pos - 1, pos, pos + 1]) if (i >= 0 && i < G.months.length) ids.push(L.monthId(G.months[i]));
    }
    for (const id of ids) await loadMonth(id);
    if (V.closed) return;
    const now = current();
    if (!now) return;
    const list = loadedItems();
    const key = keyOf(now);
    const index = list.findIndex((i) => keyOf(i) === key);
    if (index < 0) return;
    V.items = list;
    V.index = index;
    reconcile();
  }

  function step(by) {
    if (V.closed) return;
    const target = V.index + by;
    if (target < 0 || target >= V.items.length) return;
    V.index = target;
    V.saving = null;
    V.saved = "";
    V.saveErr = "";
    reconcile();
    refreshList();
  }

  function retry() {
    const item = current();
    if (!item) return;
    const key = keyOf(item);
    const phase = V.phases.get(key);
    if (!phase || phase.kind !== "failed") return;
    V.phases.delete(key);
    loadItem(item);
    draw();
  }

  function closeViewer() {
    if (V.closed) return;
    V.closed = true;
    $("viewer").hidden = true;
    $("stage").replaceChildren();
    stageSig = null;
    for (const ticket of V.tickets.keys()) cancel(ticket);
    if (V.saving && V.saveTicket !== null) cancel(V.saveTicket);
    V.tickets.clear();
    V.phases.clear();
    V.saveTicket = null;
    V.saving = null;
  }

  async function viewerThumb(item) {
    const key = keyOf(item);
    if (V.thumbs.has(key)) return V.thumbs.get(key);
    if (!item.hasThumb) return null;
    let url;
    try {
      const reply = await agent("gallery.thumb", { owner: item.owner, fileId: item.fileId });
      url = JPEG_PREFIX + field(reply, "gallery.thumb", "jpeg", (v) => typeof v === "string");
    } catch (_) {
      return null;
    }
    if (V.thumbs.size > THUMB_CACHE_MAX) V.thumbs.clear();
    V.thumbs.set(key, url);
    return url;
  }

  function stillOn(key) {
    const item = current();
    return !V.closed && item !== null && keyOf(item) === key;
  }

  function lastComponent(path) {
    const text = String(path);
    return text.slice(Math.max(text.lastIndexOf("\\"), text.lastIndexOf("/")) + 1);
  }

  async function draw() {
    if (V.closed) return;
    const item = current();
    if (!item) return;
    const key = keyOf(item);
    const phase = V.phases.get(key) || null;
    const saving = V.saving;

    $("v-title").textContent = L.viewerTitle(item.takenMs);
    const position = V.index + 1 + " / " + V.items.length;
    $("v-pos").textContent = L.isGenericName(item.name) ? position : String(item.name) + " · " + position;
    $("v-prev").disabled = V.index === 0;
    $("v-next").disabled = V.index >= V.items.length - 1;
    $("v-save").disabled = item.hasOriginal !== true || saving !== null;
    $("v-saved").textContent = V.saved ? "Saved: " + lastComponent(V.saved) : V.saveErr;

    if (phase !== null && phase.kind === "ready") {
      showMedia(item, phase.path);
    } else {
      const thumb = await viewerThumb(item);
      if (!stillOn(key)) return;
      showBackdrop(key, phase, thumb);
    }
    drawBars(phase, saving);
  }

  function fitted(url) {
    if (url === null) return el("div", "v-fit");
    const img = el("img", "v-fit");
    img.alt = "";
    img.src = url;
    return img;
  }

  function showMedia(item, path) {
    const key = keyOf(item);
    const sig = JSON.stringify(["ready", key, path]);
    if (sig === stageSig) return;
    stageSig = sig;
    const video = item.kind === "video";
    const media = el(video ? "video" : "img");
    const cannotDraw = async () => {
      if (stageSig !== sig) return;
      const thumb = await viewerThumb(item);
      if (!stillOn(key) || stageSig !== sig) return;
      $("stage").replaceChildren(fitted(thumb), el("div", "v-note", CANNOT_DRAW));
    };
    media.addEventListener("error", cannotDraw);
    let src;
    try {
      src = bridge().core.convertFileSrc(path);
    } catch (_) {
      $("stage").replaceChildren();
      cannotDraw();
      return;
    }
    if (video) {
      media.controls = true;
      media.autoplay = true;
    } else {
      media.alt = "";
    }
    media.src = src;
    $("stage").replaceChildren(media);
    if (video && typeof media.play === "function") Promise.resolve(media.play()).catch(ignore);
  }

  function showBackdrop(key, phase, thumb) {
    const kind = phase === null ? "none" : phase.kind;
    const sig = JSON.stringify([kind, key, thumb, kind === "failed" ? phase.text : null]);
    if (sig === stageSig) return;
    stageSig = sig;
    const backdrop = thumb === null ? el("div", "v-backdrop") : el("img", "v-backdrop");
    if (thumb !== null) {
      backdrop.alt = "";
      backdrop.src = thumb;
    }
    const over = el("div", "v-over");
    if (kind === "loading") over.appendChild(el("div", "spinner"));
    if (kind === "failed") {
      const again = el("button", null, "Try again");
      again.type = "button";
      again.addEventListener("click", retry);
      over.append(el("b", "v-text", "Couldn't load this one."), el("div", "small v-text", phase.text), again);
    }
    if (kind === "preview") over.appendChild(el("div", "v-text", "The original is not in the cloud yet."));
    $("stage").replaceChildren(backdrop, over);
  }

  function barRow(label, value, percentText, wide) {
    const row = el("div", "bar-row");
    const bar = el("div", "bar");
    const fill = el("div", "bar-fill");
    fill.style.width = L.percent(value);
    bar.appendChild(fill);
    row.append(el("span", wide ? "bar-label wide" : "bar-label", label), bar, el("span", "bar-pct", percentText));
    return row;
  }

  function stepRow(progress) {
    if (progress.step === "decrypting") {
      return barRow("Decrypting…", progress.stepPercent, L.percent(progress.stepPercent), false);
    }
    const line = L.transferText("Downloading", progress.bytesDone, progress.bytesTotal, progress.bps);
    return barRow(line, progress.stepPercent, "", true);
  }

  function overallRow(progress) {
    return barRow("Overall", progress.overall, L.percent(progress.overall), false);
  }

  function drawBars(phase, saving) {
    const panel = $("v-bars");
    const rows = [];
    if (saving !== null) rows.push(el("div", "small", "Saving"), stepRow(saving), overallRow(saving));
    else if (phase !== null && phase.kind === "loading") rows.push(stepRow(phase), overallRow(phase));
    panel.replaceChildren(...rows);
    panel.hidden = rows.length === 0;
  }

  function number(value) {
    return typeof value === "number" && Number.isFinite(value) ? value : 0;
  }

  function onProgress(event) {
    const ticket = event.ticket;
    if (typeof ticket !== "string") return;
    const forSave = ticket === V.saveTicket && V.saving !== null;
    const key = V.tickets.get(ticket);
    const phase = key === undefined ? undefined : V.phases.get(key);
    const forLoad = phase !== undefined && phase.kind === "loading";
    // Tickets that the viewer no longer follows get no smoother: nothing would read it.
    if (!forSave && !forLoad) return;

    const raw = {
      step: event.step,
      stepPercent: event.stepPercent,
      overall: event.overallPercent,
      bytesDone: number(event.bytesDone),
      bytesTotal: number(event.bytesTotal),
    };
    let smoother = V.rates.get(ticket);
    if (!smoother) {
      smoother = L.rateSmoother(RATE_WINDOW_MS);
      V.rates.set(ticket, smoother);
    }
    const bps = raw.step === "downloading" ? smoother.add(raw.bytesDone, Date.now()) : null;

    if (forSave) {
      V.saving = Object.assign(L.keepForward(V.saving, raw), { bps });
      draw();
      return;
    }
    V.phases.set(key, Object.assign(L.keepForward(phase, raw), { kind: "loading", bps }));
    if (stillOn(key)) draw();
  }

  async function save() {
    const item = current();
    if (!item || item.hasOriginal !== true || V.saving !== null) return;
    let dir;
    try {
      dir = await bridge().dialog.open({ directory: true, multiple: false, title: SAVE_TITLE });
    } catch (error) {
      V.saveErr = errorText(error);
      draw();
      return;
    }
    if (typeof dir !== "string" || dir === "") return;
    V.counter += 1;
    const ticket = "save-" + V.counter;
    V.saveTicket = ticket;
    V.saving = startProgress();
    V.saved = "";
    V.saveErr = "";
    draw();
    const finish = (path, text) => {
      if (V.saveTicket !== ticket) return;
      V.saving = null;
      V.saveTicket = null;
      if (path !== null) V.saved = path;
      else V.saveErr = text;
      draw();
    };
    agent("gallery.save", { owner: item.owner, fileId: item.fileId, dir, ticket }).then(
      (reply) => {
        let path;
        try {
          path = field(reply, "gallery.save", "path", (v) => typeof v === "string" && v !== "");
        } catch (text) {
          finish(null, errorText(text));
          return;
        }
        finish(path, "");
      },
      (error) => finish(null, errorText(error)),
    );
  }

  // ================================ wiring ================================

  function listen(name, handler) {
    try {
      Promise.resolve(bridge().event.listen(name, handler)).catch(ignore);
    } catch (_) {
      // without the bridge there is nothing to hear
    }
  }

  listen("agent-event", (payload) => {
    if (!isObject(payload)) return;
    if (payload.event === "gallery.indexed") scheduleReload();
    else if (payload.event === "gallery.progress") onProgress(payload);
  });

  const tab = $("tabs").querySelector('button[data-tab="gallery"]');
  if (tab) {
    tab.addEventListener("click", () => {
      if (G.opened) {
        relayoutIfResized();
        return;
      }
      G.opened = true;
      reload().then(indexPass);
    });
  }

  setInterval(() => {
    if (!tabShown() || !G.opened) return;
    indexPass();
    if (!$("gal-keys").hidden) reload();
  }, INDEX_EVERY_MS);

  window.addEventListener("resize", () => {
    if (resizeTimer !== null) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      if (tabShown() && G.months.length > 0) render();
    }, RESIZE_MS);
  });

  $("v-close").addEventListener("click", closeViewer);
  $("v-prev").addEventListener("click", () => step(-1));
  $("v-next").addEventListener("click", () => step(1));
  $("v-save").addEventListener("click", save);

  // The keys act while the viewer is open and displayed: typing in another screen while a
  // viewer waits behind it must not step it.
  const KEYS = { Escape: closeViewer, ArrowLeft: () => step(-1), ArrowRight: () => step(1) };
  document.addEventListener("keydown", (event) => {
    const action = KEYS[event.key];
    if (!action || V.closed || !tabShown()) return;
    event.preventDefault();
    action();
  });
})();
