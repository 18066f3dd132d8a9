// The storage banner: shown when the family is over its free storage pool. It is information
// only, so every doubt (a failed call, a status other than 200, a body that is not what we
// expect, a child's account) means "no banner". The rules and texts touch no page element;
// only render draws, into the element it is given.
(function (root) {
  "use strict";

  const STORAGE_PATH = "/v1/me/storage";

  const T = Object.freeze({
    en: Object.freeze({
      title: "{used} of {pool} used",
      body:
        "Email and files share {pool} free per family. Extra storage costs EUR {price} per GB. " +
        "Charging starts later; nothing stops working.",
      approve: "Approve extra storage",
      approving: "Approving\u2026",
      approved: "Extra storage approved ({used} used)",
      failed: "Could not approve. Try again later.",
      closeAccount: "Close account",
      closeInfo:
        "Closing an account is done in the Quorvan app on your iPhone: Settings > Profile > Delete account. " +
        "It asks you to confirm and gives you 30 days to change your mind. Nothing is deleted from this PC.",
    }),
    ro: Object.freeze({
      title: "{used} din {pool} folosi\u021bi",
      body:
        "Emailurile \u0219i fi\u0219ierele \u00eempart {pool} gratuit pe familie. Spa\u021biul \u00een plus " +
        "cost\u0103 {price} EUR per GB. Taxarea \u00eencepe mai t\u00e2rziu; nimic nu se opre\u0219te.",
      approve: "Aprob\u0103 spa\u021biu \u00een plus",
      approving: "Se aprob\u0103\u2026",
      approved: "Spa\u021biu \u00een plus aprobat ({used} folosi\u021bi)",
      failed: "Nu s-a putut aproba. \u00cencearc\u0103 mai t\u00e2rziu.",
      closeAccount: "\u00cenchide contul",
      closeInfo:
        "Contul se \u00eenchide din aplica\u021bia Quorvan de pe iPhone: Set\u0103ri > Profil > \u0218terge contul. " +
        "\u021ai se cere confirmarea \u0219i ai 30 de zile s\u0103 te r\u0103zg\u00e2nde\u0219ti. " +
        "Nimic nu se \u0219terge de pe acest PC.",
    }),
    de: Object.freeze({
      title: "{used} von {pool} belegt",
      body:
        "E-Mails und Dateien teilen sich {pool} kostenlos pro Familie. Zus\u00e4tzlicher Speicher kostet " +
        "{price} EUR pro GB. Abgerechnet wird erst sp\u00e4ter; nichts wird gestoppt.",
      approve: "Zusatzspeicher genehmigen",
      approving: "Wird genehmigt \u2026",
      approved: "Zusatzspeicher genehmigt ({used} belegt)",
      failed: "Genehmigung fehlgeschlagen. Sp\u00e4ter erneut versuchen.",
      closeAccount: "Konto schlie\u00dfen",
      closeInfo:
        "Ein Konto wird in der Quorvan-App auf dem iPhone geschlossen: Einstellungen > Profil > Konto l\u00f6schen. " +
        "Du best\u00e4tigst es, und du hast 30 Tage Zeit, es dir anders zu \u00fcberlegen. " +
        "Von diesem PC wird nichts gel\u00f6scht.",
    }),
  });

  const EMPTY = Object.freeze({ show: "none" });

  function emptyState() {
    return { show: "none" };
  }

  function pick(tags) {
    const list = Array.isArray(tags) ? tags : [];
    for (const tag of list) {
      const code = String(tag).slice(0, 2).toLowerCase();
      if (Object.prototype.hasOwnProperty.call(T, code)) return code;
    }
    return "en";
  }

  function texts(l) {
    return Object.prototype.hasOwnProperty.call(T, l) ? T[l] : T.en;
  }

  function fill(text, values) {
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
      Object.prototype.hasOwnProperty.call(values, name) ? values[name] : whole,
    );
  }

  // Whole decimal gigabytes; anything above zero shows as at least 1 GB, so a small use never
  // reads as "0 GB".
  function gb(bytes) {
    const n = typeof bytes === "number" && bytes > 0 ? Math.max(1, Math.round(bytes / 1e9)) : 0;
    return n + " GB";
  }

  function price(value) {
    return (Math.round(value * 100) / 100).toFixed(2);
  }

  function isPlainObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function parse(status, text) {
    if (status !== 200 || typeof text !== "string") return null;
    let info;
    try {
      info = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (!isPlainObject(info) || typeof info.used !== "number" || typeof info.free_pool !== "number") return null;
    const over = info.over_free_pool === true;
    const approved = info.extra_approved === true;
    return {
      used: info.used,
      pool: info.free_pool,
      price: typeof info.price_per_gb_eur === "number" ? info.price_per_gb_eur : 0.1,
      show: over ? (approved ? "approved" : "banner") : "none",
    };
  }

  function title(u, l) {
    return fill(texts(l || "en").title, { used: gb(u.used), pool: gb(u.pool) });
  }

  function body(u, l) {
    return fill(texts(l || "en").body, { pool: gb(u.pool), price: price(u.price) });
  }

  function approvedLine(u, l) {
    return fill(texts(l || "en").approved, { used: gb(u.used) });
  }

  // The error code of a refused approval, for the trace: the code alone, never the body.
  function errorCode(text) {
    let value;
    try {
      value = JSON.parse(text);
    } catch (_) {
      return "none";
    }
    if (!isPlainObject(value)) return "none";
    const error = value.error;
    const taken = isPlainObject(error) ? error.code : error;
    if (taken === undefined || taken === null || taken === false || taken === 0 || taken === "") return "none";
    return typeof taken === "object" ? JSON.stringify(taken) : String(taken);
  }

  function fireAndForget(agent, cmd, args) {
    try {
      const pending = agent(cmd, args);
      if (pending && typeof pending.catch === "function") pending.catch(() => {});
    } catch (_) {
      // a trace that cannot be sent is dropped
    }
  }

  function create(agent) {
    let last = emptyState();

    async function load() {
      let reply;
      try {
        reply = await agent("account.get", { path: STORAGE_PATH });
      } catch (_) {
        last = emptyState();
        return last;
      }
      last = (isPlainObject(reply) && parse(reply.status, reply.body)) || emptyState();
      return last;
    }

    async function approve() {
      let status = "0";
      let code = "none";
      let reply;
      let called = true;
      try {
        reply = await agent("account.storage_approve", {});
      } catch (_) {
        called = false;
      }
      if (called && isPlainObject(reply)) {
        const state = parse(reply.status, reply.body);
        if (state) {
          last = state;
          return last;
        }
        status = reply.status === undefined || reply.status === null ? "0" : String(reply.status);
        code = errorCode(reply.body);
      } else {
        code = "agent_error";
      }
      fireAndForget(agent, "trace.mail", { msg: "storage approve failed", kv: { status, code } });
      return Object.assign({}, last, { failed: true });
    }

    return Object.freeze({ load, approve });
  }

  function viewOf(el) {
    const doc = el.ownerDocument;
    return (doc && doc.defaultView) || root;
  }

  // The page's message box: the shell's native dialog where the bridge offers it, else the
  // engine's alert (which the dialog plug-in replaces). Not awaited.
  function messageBox(view, text) {
    try {
      const bridge = view.__QUORVAN__;
      if (bridge && bridge.dialog && typeof bridge.dialog.message === "function") {
        const pending = bridge.dialog.message(text);
        if (pending && typeof pending.catch === "function") pending.catch(() => {});
      } else if (typeof view.alert === "function") {
        view.alert(text);
      }
    } catch (_) {
      // nothing depends on the box
    }
  }

  function render(el, model, u, lang) {
    const state = isPlainObject(u) ? u : EMPTY;
    const show = state.show === "banner" || state.show === "approved" ? state.show : "none";
    el.hidden = show === "none";
    if (show === "none") return;
    const view = viewOf(el);
    const l = lang || pick(view.navigator ? view.navigator.languages : []);
    const t = texts(l);
    const doc = el.ownerDocument;
    el.textContent = "";

    if (show === "approved") {
      el.className = "storage-ok quiet small";
      const line = doc.createElement("span");
      line.textContent = approvedLine(state, l);
      el.appendChild(line);
      return;
    }

    el.className = "storage-banner";
    const text = doc.createElement("span");
    const strong = doc.createElement("strong");
    strong.textContent = title(state, l);
    const rest = doc.createElement("span");
    rest.textContent = " " + body(state, l);
    text.appendChild(strong);
    text.appendChild(rest);
    el.appendChild(text);

    const approveButton = doc.createElement("button");
    approveButton.type = "button";
    approveButton.textContent = t.approve;
    approveButton.addEventListener("click", () => {
      approveButton.disabled = true;
      approveButton.textContent = t.approving;
      model.approve().then((next) => render(el, model, next, l));
    });
    el.appendChild(approveButton);

    const closeButton = doc.createElement("button");
    closeButton.type = "button";
    closeButton.className = "danger";
    closeButton.textContent = t.closeAccount;
    closeButton.addEventListener("click", () => messageBox(view, t.closeInfo));
    el.appendChild(closeButton);

    if (state.failed === true) {
      const note = doc.createElement("div");
      note.className = "small";
      note.textContent = t.failed;
      el.appendChild(note);
    }
  }

  const StorageUi = Object.freeze({ T, pick, parse, title, body, approvedLine, create, render });

  root.StorageUi = StorageUi;
  if (typeof module !== "undefined") module.exports = StorageUi;
})(typeof globalThis !== "undefined" ? globalThis : this);
