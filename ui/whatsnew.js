// What's new after an update, its on/off switch, and the version history. The agent decides
// whether a card is due and keeps the switch; this module only shows the agent's answers. None
// of its flows ever fails: what cannot be asked or drawn is left out quietly.
(function (root) {
  "use strict";

  const ICONS = Object.freeze({
    sparkles: "\u2728",
    lock: "\u{1F512}",
    photo: "\u{1F5BC}\uFE0F",
    chat: "\u{1F4AC}",
    mail: "\u2709\uFE0F",
    sync: "\u{1F504}",
    speed: "\u26A1",
    fix: "\u{1F6E0}\uFE0F",
    folder: "\u{1F4C1}",
  });
  const BULLET = "\u2022";

  const CARD = Object.freeze({
    en: Object.freeze({
      title: "Hi, here's what's new in this app",
      go: "Continue",
      keep: "Continue showing what's new",
    }),
    ro: Object.freeze({
      title: "Salut, iat\u0103 ce e nou \u00een aplica\u021bie",
      go: "Continu\u0103",
      keep: "Continu\u0103 s\u0103 ar\u0103\u021bi ce e nou",
    }),
    de: Object.freeze({
      title: "Hallo, das ist neu in dieser App",
      go: "Weiter",
      keep: "Weiterhin anzeigen, was neu ist",
    }),
  });

  const HISTORY = Object.freeze({
    en: Object.freeze({
      title: "Version history",
      current: "current version",
      failed: "The history could not be loaded.",
    }),
    ro: Object.freeze({
      title: "Istoricul versiunilor",
      current: "versiunea curent\u0103",
      failed: "Istoricul nu a putut fi \u00eenc\u0103rcat.",
    }),
    de: Object.freeze({
      title: "Versionsverlauf",
      current: "aktuelle Version",
      failed: "Der Verlauf konnte nicht geladen werden.",
    }),
  });

  // The release notes are written for the Windows program; the agent keys them by platform.
  const PLATFORM = "win";

  function has(table, key) {
    return typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key);
  }

  function pick(tags) {
    const list = Array.isArray(tags) ? tags : [];
    for (const tag of list) {
      const code = String(tag).slice(0, 2).toLowerCase();
      if (has(CARD, code)) return code;
    }
    return "en";
  }

  function lang() {
    const nav = root.navigator;
    if (!nav) return "en";
    if (Array.isArray(nav.languages) && nav.languages.length > 0) return pick(nav.languages);
    return pick(nav.language ? [nav.language] : []);
  }

  function icon(note) {
    return note && has(ICONS, note.icon) ? ICONS[note.icon] : BULLET;
  }

  function noteText(note, l) {
    if (!note || typeof note !== "object") return "";
    if (typeof note[l] === "string" && note[l] !== "") return note[l];
    return typeof note.en === "string" ? note.en : "";
  }

  // The running version from the application-version operation; rejects when it cannot be had.
  async function appVersion() {
    const bridge = root.__QUORVAN__;
    const version = await bridge.app.getVersion();
    if (typeof version !== "string") throw new Error("no version");
    return version;
  }

  function send(agent, args) {
    try {
      const pending = agent("whatsnew.set", args);
      if (pending && typeof pending.catch === "function") pending.catch(() => {});
    } catch (_) {
      // a switch write that cannot be sent is dropped
    }
  }

  // Shows the card and resolves when "Continue" has closed it.
  function show(agent, items) {
    const doc = root.document;
    const overlay = doc.getElementById("whatsnew");
    const heading = doc.getElementById("wn-title");
    const list = doc.getElementById("wn-list");
    const go = doc.getElementById("wn-go");
    const keep = doc.getElementById("wn-keep");
    const keepLabel = doc.getElementById("wn-keep-label");
    const l = lang();
    const t = CARD[l];

    heading.textContent = t.title;
    go.textContent = t.go;
    keepLabel.textContent = t.keep;

    // The stored value is read once; a choice the user makes before the answer arrives is
    // newer than that answer and stays.
    let chosen = false;
    keep.checked = true;
    Promise.resolve()
      .then(() => agent("whatsnew.set", {}))
      .then(
        (reply) => {
          if (!chosen) keep.checked = !!reply && reply.enabled === true;
        },
        () => {},
      );
    keep.onchange = () => {
      chosen = true;
      send(agent, { enabled: keep.checked });
    };

    list.textContent = "";
    for (const note of items) {
      const line = doc.createElement("li");
      const mark = doc.createElement("span");
      mark.className = "wn-icon";
      mark.textContent = icon(note);
      const text = doc.createElement("span");
      text.textContent = noteText(note, l);
      line.appendChild(mark);
      line.appendChild(text);
      list.appendChild(line);
    }

    overlay.hidden = false;
    return new Promise((resolve) => {
      go.onclick = () => {
        go.onclick = null;
        overlay.hidden = true;
        resolve();
      };
    });
  }

  async function check(agent, ready) {
    try {
      const build = await appVersion();
      const reply = await agent("whatsnew.check", { platform: PLATFORM, build, ready: ready === true });
      if (!reply || reply.show !== true) return;
      if (!Array.isArray(reply.items) || reply.items.length === 0) return;
      await show(agent, reply.items);
    } catch (_) {
      // a card that cannot be had is simply not shown
    }
  }

  async function bindSetting(agent, box, label) {
    label.textContent = CARD[lang()].keep;
    try {
      const reply = await agent("whatsnew.set", {});
      box.checked = !!reply && reply.enabled === true;
    } catch (_) {
      // the box keeps what it shows
    }
    box.onchange = () => send(agent, { enabled: box.checked });
  }

  function validHistory(reply) {
    if (!reply || typeof reply !== "object" || !Array.isArray(reply.versions)) return false;
    return reply.versions.every((v) => v !== null && typeof v === "object" && Array.isArray(v.items));
  }

  function plain(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  async function bindHistory(agent, details, summary, body) {
    const l = lang();
    const t = HISTORY[l];
    summary.textContent = t.title;
    let running = "";
    try {
      running = await appVersion();
    } catch (_) {
      running = "";
    }
    let reply;
    try {
      reply = await agent("whatsnew.history", {});
    } catch (_) {
      reply = null;
    }
    const doc = body.ownerDocument;
    body.textContent = "";
    if (!validHistory(reply)) {
      body.textContent = t.failed;
      return;
    }
    for (const version of reply.versions) {
      const block = doc.createElement("div");
      const heading = doc.createElement("h3");
      let text = "v" + plain(version.version) + "  " + plain(version.date);
      // An unknown running version marks nothing, not a version that happens to be empty.
      if (running !== "" && version.version === running) text += "  (" + t.current + ")";
      heading.textContent = text;
      const list = doc.createElement("ul");
      for (const note of version.items) {
        const line = doc.createElement("li");
        line.textContent = icon(note) + " " + noteText(note, l);
        list.appendChild(line);
      }
      block.appendChild(heading);
      block.appendChild(list);
      body.appendChild(block);
    }
  }

  const WhatsNewUi = Object.freeze({ ICONS, CARD, HISTORY, check, lang, pick, bindSetting, bindHistory });

  root.WhatsNewUi = WhatsNewUi;
  if (typeof module !== "undefined") module.exports = WhatsNewUi;
})(typeof globalThis !== "undefined" ? globalThis : this);
