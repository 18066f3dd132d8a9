// The way to the shell, the one for every script of the page: this file's own code below and the
// screen scripts that load after it (chats.js, gallery.js) take it from window.PageBridge.
(function () {
  "use strict";

  function bridge() {
    const q = window.__QUORVAN__;
    if (!q) throw "the shell is not reachable";
    return q;
  }

  // A call into the shell as a promise, even when the bridge is missing or throws at once.
  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge().core.invoke(command, args)));
  }

  function agent(cmd, args) {
    return invoke("agent_request", { cmd, args: args === undefined || args === null ? {} : args });
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  window.PageBridge = Object.freeze({ bridge, invoke, agent, errorText });
})();

// The page frame and the Media screen: the tab bar, the usage events,
// linking, the folder pairs, and the start of the storage banner and the what's-new check.
// Everything that comes from the agent or the shell is written as text; the only markup ever
// inserted is the QR code's SVG made by the shell.
(function () {
  "use strict";

  const { bridge, invoke, agent, errorText } = window.PageBridge;

  const POLL_MS = 5000;
  const STORAGE_MS = 3600000;
  const LINK_NAME = "Windows PC";
  const AGENT_STOPPED = "The sync agent stopped; it restarts with your next action.";
  const SVG_NS = "http://www.w3.org/2000/svg";

  const $ = (id) => document.getElementById(id);

  // The status poll repeats every 5 s for the page's whole life and mostly finds nothing new:
  // writing only what changed leaves the engine no style, layout or paint work to do, and keeps
  // the rows (and a click that is half done on one of them) in place.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setHidden(element, hidden) {
    if (element.hidden !== hidden) element.hidden = hidden;
  }

  // The status line stands below the version history; a new text is brought into view so that
  // an outcome is never written where the user cannot see it. Scrolling moves no focus.
  function say(text) {
    const line = $("msg");
    const next = text ? errorText(text) : "";
    const changed = next !== line.textContent;
    setText(line, next);
    if (changed && next !== "" && typeof line.scrollIntoView === "function") line.scrollIntoView({ block: "nearest" });
  }

  function ignore() {}

  // ---- usage events ----

  const ux = UxLogic.create((events) => {
    agent("ux", { events }).catch(ignore);
  });
  window.ux = ux;

  const tabs = Array.from($("tabs").querySelectorAll("button[data-tab]"));
  const selected = tabs.find((button) => button.classList.contains("on"));
  ux.foreground();
  ux.screen(selected ? selected.dataset.tab : "media");
  window.addEventListener("focus", () => ux.foreground());
  window.addEventListener("blur", () => ux.background());

  // ---- tab bar ----

  for (const button of tabs) {
    button.addEventListener("click", () => {
      const code = button.dataset.tab;
      ux.screen(code);
      for (const other of tabs) other.classList.toggle("on", other === button);
      for (const other of tabs) {
        const section = $(other.dataset.tab);
        if (section) section.hidden = other !== button;
      }
    });
  }

  // ---- storage banner ----

  const storage = StorageUi.create(agent);
  // Counts the times the computer was found unlinked: an account read sent before that belongs
  // to the old account and must not draw its banner again.
  let unlinks = 0;

  function storageRefresh() {
    const asked = unlinks;
    storage
      .load()
      .then((state) => {
        if (asked === unlinks) StorageUi.render($("storage-banner"), storage, state);
      })
      .catch(ignore);
  }

  function storageGone() {
    unlinks += 1;
    $("storage-banner").hidden = true;
  }

  // ---- Media screen ----

  let storageAsked = false;
  let whatsNewAsked = false;
  let drawnPairs = null; // the folder pairs the rows show, as JSON text

  function missing(field) {
    return "the agent's status reply has no " + field;
  }

  async function refresh() {
    try {
      const status = await agent("status", {});
      const linked = status !== null && typeof status === "object" && status.linked === true;
      setHidden($("unlinked"), linked);
      setHidden($("linked"), !linked);
      if (!linked) storageGone();
      if (linked) {
        const name = status.name === undefined || status.name === null || status.name === "" ? "this account" : String(status.name);
        setText($("who"), "Connected as " + name);

        if (!Array.isArray(status.pairs)) throw missing("pairs");
        const pairsText = JSON.stringify(status.pairs);
        if (pairsText !== drawnPairs) {
          const list = $("pairs");
          list.textContent = "";
          for (const pair of status.pairs) list.appendChild(pairRow(pair));
          drawnPairs = pairsText;
        }

        const schedule = status.schedule;
        if (schedule === null || typeof schedule !== "object") throw missing("schedule");
        setText(
          $("schedule"),
          "Sync every " + shown(schedule.sync_every_min) + " min. Changed files waiting: " + shown(schedule.queued_files) + "."
        );

        if (!storageAsked) {
          storageAsked = true;
          storageRefresh();
          setInterval(storageRefresh, STORAGE_MS);
        }
        // The card waits until the number check is over; the panel's own mark tells, also while
        // the link panel around it is hidden.
        if (!whatsNewAsked && $("confirm").hidden) {
          whatsNewAsked = true;
          WhatsNewUi.check(agent, true)
            .then(() => WhatsNewUi.bindSetting(agent, $("wn-setting"), $("wn-setting-label")))
            .catch(ignore);
          WhatsNewUi.bindHistory(agent, $("vh"), $("vh-title"), $("vh-list")).catch(ignore);
        }
      }
      say("");
    } catch (error) {
      say(error);
    }
  }

  function shown(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function button(text, quiet) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    if (quiet) b.className = "quiet";
    return b;
  }

  // Runs a user's action: a poll on success, its text in the status line on failure.
  function act(cmd, args) {
    return agent(cmd, args).then(refresh, say);
  }

  function pairRow(pair) {
    const p = pair !== null && typeof pair === "object" ? pair : {};
    const row = document.createElement("li");

    const name = document.createElement("div");
    name.className = "name";
    name.textContent = shown(p.name) + (p.paused === true ? " (paused)" : "");
    const root = document.createElement("div");
    root.className = "root";
    pathText(root, shown(p.root));
    name.appendChild(root);
    row.appendChild(name);

    if (ModeLogic.showSwitch(p)) row.appendChild(modeSwitch(p));

    const pause = button(p.paused === true ? "Resume" : "Pause", true);
    pause.addEventListener("click", () => act(p.paused === true ? "pair.resume" : "pair.pause", { pairId: p.id }));
    row.appendChild(pause);

    const remove = button("Remove", true);
    remove.addEventListener("click", () => act("pair.remove", { pairId: p.id }));
    row.appendChild(remove);
    return row;
  }

  // A long path wraps after its separators before it breaks inside a folder's name.
  function pathText(element, path) {
    element.textContent = "";
    for (const part of path.match(/[^\\/]*[\\/]*/g)) {
      if (part === "") continue;
      element.appendChild(document.createTextNode(part));
      if (/[\\/]$/.test(part)) element.appendChild(document.createElement("wbr"));
    }
  }

  function askConfirm(text) {
    return Promise.resolve()
      .then(() => bridge().dialog.ask(text, { title: "Move files", okLabel: "Move", cancelLabel: "Cancel" }))
      .then((answer) => answer === true);
  }

  function modeSwitch(pair) {
    const current = ModeLogic.modeOf(pair);
    const group = document.createElement("div");
    group.className = "segs";
    group.title = ModeLogic.explain(current);
    for (const [mode, label] of [
      ["copy", "Copy"],
      ["move", "Move"],
    ]) {
      const b = button(label, mode !== current);
      b.classList.add("seg");
      if (mode === current) b.classList.add("on");
      b.addEventListener("click", async () => {
        if (mode === current) return;
        const result = await ModeLogic.switchMode(agent, pair, mode, askConfirm);
        await refresh();
        say(result.message);
      });
      group.appendChild(b);
    }
    return group;
  }

  function docMode() {
    const chosen = document.querySelector('input[name="doc-mode"]:checked');
    return chosen ? chosen.value : ModeLogic.DEFAULT_MODE;
  }

  function chooseFolder(title) {
    return Promise.resolve().then(() => bridge().dialog.open({ directory: true, multiple: false, title }));
  }

  function chosen(path) {
    return typeof path === "string" && path !== "";
  }

  // The shell's SVG text, parsed as an SVG document so that nothing but an <svg> element can
  // come in.
  function showQr(svgText) {
    if (typeof svgText !== "string") return;
    const parsed = new DOMParser().parseFromString(svgText, "image/svg+xml");
    const svg = parsed.documentElement;
    if (!svg || svg.namespaceURI !== SVG_NS || svg.localName !== "svg") return;
    if (parsed.getElementsByTagName("parsererror").length > 0) return;
    $("qr").replaceChildren(document.importNode(svg, true));
  }

  function onAgentEvent(payload) {
    if (!payload || payload.event !== "qr") return;
    invoke("qr_svg", { text: payload.text }).then(showQr, ignore);
  }

  function listen(name, handler) {
    try {
      Promise.resolve(bridge().event.listen(name, handler)).catch(ignore);
    } catch (_) {
      // without the bridge there is nothing to hear
    }
  }

  // ---- Media handlers ----

  $("link").addEventListener("click", async () => {
    say("");
    let reply;
    try {
      reply = await agent("link.begin", { name: LINK_NAME, chat: true });
    } catch (error) {
      say(error);
      return;
    }
    $("qr").textContent = "";
    $("number").textContent = reply && reply.number !== undefined && reply.number !== null ? String(reply.number) : "";
    $("confirm").hidden = false;
  });

  $("yes").addEventListener("click", () => {
    agent("link.confirm", {}).then(() => {
      $("confirm").hidden = true;
      return refresh();
    }, say);
  });

  // A failed decline is shown like every other failed action, so a Cancel that did not take
  // effect does not look as if it had.
  $("no").addEventListener("click", () => {
    agent("link.decline", {}).then(() => {
      $("confirm").hidden = true;
      $("qr").textContent = "";
    }, say);
  });

  $("add").addEventListener("click", async () => {
    let path;
    try {
      path = await chooseFolder("Folder for your Media");
    } catch (error) {
      say(error);
      return;
    }
    if (!chosen(path)) return;
    act("pair.add", { kind: "media", name: "Media", root: path });
  });

  $("add-docs").addEventListener("click", () => {
    $("doc-add").hidden = false;
  });

  for (const radio of document.querySelectorAll('input[name="doc-mode"]')) {
    radio.addEventListener("change", () => {
      $("doc-explain").textContent = ModeLogic.explain(docMode());
    });
  }

  $("doc-cancel").addEventListener("click", () => {
    $("doc-add").hidden = true;
  });

  $("doc-go").addEventListener("click", async () => {
    let path;
    try {
      path = await chooseFolder("Folder for your Documents");
    } catch (error) {
      say(error);
      return;
    }
    if (!chosen(path)) return;
    $("doc-add").hidden = true;
    act("pair.add", ModeLogic.addArgs(path, docMode()));
  });

  $("sync").addEventListener("click", () => act("sync", { manual: true }));
  $("signoff").addEventListener("click", () => act("signoff", {}));

  listen("agent-event", onAgentEvent);
  listen("agent-exited", () => say(AGENT_STOPPED));

  $("doc-explain").textContent = ModeLogic.explain(docMode());
  refresh();
  setInterval(refresh, POLL_MS);
})();
