"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const StorageUi = require("./storage-logic.js");
const { FakeDocument } = require("./tests/fake-dom.js");

const OVER = {
  used: 123e9,
  free_pool: 100e9,
  over_free_pool: true,
  extra_approved: false,
  approved_at: null,
  price_per_gb_eur: 0.1,
  as_of_day: "2026-11-22",
};
const body = (fields) => JSON.stringify({ ...OVER, ...fields });

// An agent whose replies come from a table by command; an Error entry fails with its text.
function fakeAgent(replies) {
  const calls = [];
  const agent = async (cmd, args) => {
    calls.push({ cmd, args });
    const reply = typeof replies[cmd] === "function" ? replies[cmd](args) : replies[cmd];
    if (reply instanceof Error) throw reply.message;
    return reply;
  };
  return { agent, calls };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

test("parse: only a clean 200 with the expected fields can show a banner", () => {
  const cases = [
    [200, body({}), "banner"],
    [200, body({ extra_approved: true }), "approved"],
    [200, body({ over_free_pool: false }), "none"],
    [200, body({ over_free_pool: false, extra_approved: true }), "none"],
    [200, body({ over_free_pool: "true" }), "none"],
    [200, body({ extra_approved: "true" }), "banner"],
    [404, "", null],
    [403, "", null],
    [500, "x", null],
    [401, "", null],
    [200, "not json", null],
    [200, "{}", null],
    [200, "[]", null],
    [200, "null", null],
    [200, "7", null],
    [200, body({ used: "123" }), null],
    [200, body({ free_pool: null }), null],
    ["200", body({}), null],
    [200, undefined, null],
  ];
  for (const [status, text, show] of cases) {
    const state = StorageUi.parse(status, text);
    if (show === null) assert.equal(state, null, `${status} ${text}`);
    else assert.equal(state.show, show, `${status} ${text}`);
  }
});

test("parse keeps the figures and defaults the price", () => {
  assert.deepEqual(StorageUi.parse(200, body({})), { used: 123e9, pool: 100e9, price: 0.1, show: "banner" });
  for (const price of [undefined, "0.25", null]) {
    const text = JSON.stringify({ ...OVER, price_per_gb_eur: price });
    assert.equal(StorageUi.parse(200, text).price, 0.1);
  }
  assert.equal(StorageUi.parse(200, body({ price_per_gb_eur: 0.25 })).price, 0.25);
});

test("pick takes the first tag naming one of the three languages", () => {
  const cases = [
    [["fr", "de-AT"], "de"],
    [["ro-RO", "en"], "ro"],
    [["EN-gb"], "en"],
    [["DE"], "de"],
    [["fr", "it"], "en"],
    [[], "en"],
    [undefined, "en"],
    [null, "en"],
    [["r"], "en"],
  ];
  for (const [tags, code] of cases) assert.equal(StorageUi.pick(tags), code, JSON.stringify(tags));
});

test("every language has the same eight texts, with the right letters", () => {
  const keys = ["title", "body", "approve", "approving", "approved", "failed", "closeAccount", "closeInfo"];
  assert.deepEqual(Object.keys(StorageUi.T).sort(), ["de", "en", "ro"]);
  for (const l of ["en", "ro", "de"]) {
    assert.deepEqual(Object.keys(StorageUi.T[l]), keys, l);
    for (const k of keys) assert.ok(StorageUi.T[l][k].length > 0, `${l}.${k}`);
  }
  // Romanian uses the comma-below letters, never the cedilla look-alikes.
  assert.ok(!/[\u015e\u015f\u0162\u0163]/.test(JSON.stringify(StorageUi.T.ro)));
  assert.equal(StorageUi.T.ro.title, "{used} din {pool} folosiți");
  assert.equal(StorageUi.T.de.approving, "Wird genehmigt …");
  assert.equal(StorageUi.T.en.approving, "Approving…");
  // English says "Email", never "mail" on its own.
  for (const text of Object.values(StorageUi.T.en)) assert.ok(!/\bmail\b|e-mail/i.test(text), text);
});

test("title, body and approved line in each language", () => {
  const u = StorageUi.parse(200, body({}));
  assert.equal(StorageUi.title(u, "en"), "123 GB of 100 GB used");
  assert.equal(StorageUi.title(u), "123 GB of 100 GB used");
  assert.equal(
    StorageUi.body(u, "en"),
    "Email and files share 100 GB free per family. Extra storage costs EUR 0.10 per GB. Charging starts later; nothing stops working.",
  );
  assert.equal(
    StorageUi.body(u, "ro"),
    "Emailurile și fișierele împart 100 GB gratuit pe familie. Spațiul în plus costă 0.10 EUR per GB. Taxarea începe mai târziu; nimic nu se oprește.",
  );
  assert.equal(
    StorageUi.body(u, "de"),
    "E-Mails und Dateien teilen sich 100 GB kostenlos pro Familie. Zusätzlicher Speicher kostet 0.10 EUR pro GB. Abgerechnet wird erst später; nichts wird gestoppt.",
  );
  assert.equal(StorageUi.approvedLine(u, "en"), "Extra storage approved (123 GB used)");
  assert.equal(StorageUi.approvedLine(u, "ro"), "Spațiu în plus aprobat (123 GB folosiți)");
  assert.equal(StorageUi.approvedLine(u, "de"), "Zusatzspeicher genehmigt (123 GB belegt)");
});

test("GB texts and prices", () => {
  const cases = [
    [0, "en", "0 GB of 100 GB used"],
    [1, "en", "1 GB of 100 GB used"],
    [0.4e9, "en", "1 GB of 100 GB used"],
    [1.5e9, "en", "2 GB of 100 GB used"],
    [619382559014, "en", "619 GB of 100 GB used"],
    [619382559014, "ro", "619 GB din 100 GB folosiți"],
    [619382559014, "de", "619 GB von 100 GB belegt"],
    [-5, "en", "0 GB of 100 GB used"],
  ];
  for (const [used, l, text] of cases) assert.equal(StorageUi.title({ used, pool: 100e9 }, l), text, `${used} ${l}`);
  const prices = [
    [0.1, "0.10"],
    [0.125, "0.13"],
    [2, "2.00"],
    [0.333, "0.33"],
  ];
  for (const [price, text] of prices) assert.match(StorageUi.body({ pool: 100e9, price }, "en"), new RegExp(`EUR ${text} per GB`));
});

test("load asks for the storage path and maps every doubt to no banner", async () => {
  const cases = [
    [{ status: 200, body: body({}) }, "banner"],
    [{ status: 200, body: body({ extra_approved: true }) }, "approved"],
    [{ status: 404, body: "" }, "none"],
    [{ status: "200", body: body({}) }, "none"],
    [null, "none"],
    ["ok", "none"],
    [new Error("the agent is not running"), "none"],
  ];
  for (const [reply, show] of cases) {
    const { agent, calls } = fakeAgent({ "account.get": reply });
    const model = StorageUi.create(agent);
    const state = await model.load();
    assert.equal(state.show, show, JSON.stringify(reply));
    assert.deepEqual(calls, [{ cmd: "account.get", args: { path: "/v1/me/storage" } }]);
  }
});

test("a load that fails after a banner forgets the banner", async () => {
  let reply = { status: 200, body: body({}) };
  const model = StorageUi.create(async () => {
    if (reply instanceof Error) throw reply.message;
    return reply;
  });
  assert.equal((await model.load()).show, "banner");
  reply = new Error("the agent reported an error");
  assert.deepEqual(await model.load(), { show: "none" });
});

test("a successful approval becomes the remembered state and traces nothing", async () => {
  const { agent, calls } = fakeAgent({
    "account.get": { status: 200, body: body({}) },
    "account.storage_approve": { status: 200, body: body({ extra_approved: true }) },
  });
  const model = StorageUi.create(agent);
  await model.load();
  const state = await model.approve();
  assert.equal(state.show, "approved");
  assert.equal(state.failed, undefined);
  assert.deepEqual(calls.map((c) => c.cmd), ["account.get", "account.storage_approve"]);
  assert.deepEqual(calls[1].args, {});
});

test("a refused approval keeps the last state, marks it failed and sends one trace", async () => {
  const cases = [
    { reply: { status: 409, body: "{}" }, status: "409", code: "none" },
    {
      reply: { status: 404, body: JSON.stringify({ error: { code: "not_found", token: "s3cr3t" }, detail: "x" }) },
      status: "404",
      code: "not_found",
    },
    { reply: { status: 403, body: JSON.stringify({ error: "not_a_parent" }) }, status: "403", code: "not_a_parent" },
    { reply: { status: 500, body: JSON.stringify({ error: { code: 0 } }) }, status: "500", code: "none" },
    { reply: { status: 500, body: JSON.stringify({ error: false }) }, status: "500", code: "none" },
    { reply: { status: 500, body: JSON.stringify({ error: "" }) }, status: "500", code: "none" },
    { reply: { status: 502, body: JSON.stringify({ error: 17 }) }, status: "502", code: "17" },
    { reply: { status: 502, body: "<html>bad gateway</html>" }, status: "502", code: "none" },
    { reply: { status: 502, body: JSON.stringify(["error"]) }, status: "502", code: "none" },
    { reply: { status: 200, body: "{}" }, status: "200", code: "none" },
    { reply: { body: "{}" }, status: "0", code: "none" },
    { reply: null, status: "0", code: "agent_error" },
    { reply: new Error("the agent is not running"), status: "0", code: "agent_error" },
  ];
  for (const c of cases) {
    const { agent, calls } = fakeAgent({
      "account.get": { status: 200, body: body({}) },
      "account.storage_approve": c.reply,
      "trace.mail": null,
    });
    const model = StorageUi.create(agent);
    const before = await model.load();
    const state = await model.approve();
    assert.deepEqual(state, { ...before, failed: true }, JSON.stringify(c.reply));
    const traces = calls.filter((call) => call.cmd === "trace.mail");
    assert.deepEqual(
      traces,
      [{ cmd: "trace.mail", args: { msg: "storage approve failed", kv: { status: c.status, code: c.code } } }],
      JSON.stringify(c.reply),
    );
    // The remembered state itself is not marked.
    const again = await model.approve();
    assert.equal(again.show, "banner");
  }
});

test("a refused approval before any load hides the banner, since nothing was remembered", async () => {
  const { el } = page(["en"]);
  const { agent } = fakeAgent({ "account.storage_approve": { status: 500, body: "" }, "trace.mail": null });
  const model = StorageUi.create(agent);
  StorageUi.render(el, model, { show: "banner", used: 2e11, pool: 1e11, price: 0.1 });
  el.children[1].click();
  await flush();
  assert.equal(el.hidden, true);
});

test("with an agent that always fails nothing is thrown", async () => {
  const calls = [];
  const agent = async (cmd) => {
    calls.push(cmd);
    throw "the agent is not running";
  };
  const model = StorageUi.create(agent);
  assert.deepEqual(await model.load(), { show: "none" });
  assert.deepEqual(await model.approve(), { show: "none", failed: true });
  await flush();
  assert.deepEqual(calls, ["account.get", "account.storage_approve", "trace.mail"]);

  const throwing = StorageUi.create(() => {
    throw new Error("no bridge");
  });
  assert.deepEqual(await throwing.load(), { show: "none" });
  assert.deepEqual(await throwing.approve(), { show: "none", failed: true });
});

test("the model sends no command but its three", async () => {
  const { agent, calls } = fakeAgent({
    "account.get": { status: 200, body: body({}) },
    "account.storage_approve": { status: 409, body: "{}" },
  });
  const model = StorageUi.create(agent);
  await model.load();
  await model.approve();
  await model.approve();
  await model.load();
  for (const call of calls) assert.ok(["account.get", "account.storage_approve", "trace.mail"].includes(call.cmd));
});

// The banner drawn into a fake document, with a window that records message boxes.
function page(languages) {
  const doc = new FakeDocument();
  const boxes = [];
  doc.defaultView = {
    navigator: { languages },
    __QUORVAN__: { dialog: { message: async (text, options) => boxes.push([text, options]) } },
  };
  const el = doc.add("div", "storage-banner");
  el.hidden = true;
  return { doc, el, boxes };
}

const buttons = (el) => el.findAll((n) => n.tagName === "BUTTON");

test("render: hidden for none, the approved line, the banner with its buttons", () => {
  const { el } = page(["en-US"]);
  const model = StorageUi.create(async () => null);

  StorageUi.render(el, model, StorageUi.parse(200, body({})));
  assert.equal(el.hidden, false);
  assert.equal(el.className, "storage-banner");
  const [text, approve, close] = el.children;
  assert.equal(text.tagName, "SPAN");
  assert.equal(text.children[0].tagName, "STRONG");
  assert.equal(text.children[0].textContent, "123 GB of 100 GB used");
  assert.equal(text.children[1].textContent, " " + StorageUi.body(StorageUi.parse(200, body({})), "en"));
  assert.equal(approve.textContent, "Approve extra storage");
  assert.equal(approve.className, "");
  assert.equal(close.textContent, "Close account");
  assert.equal(close.className, "danger");
  assert.equal(el.children.length, 3);

  StorageUi.render(el, model, StorageUi.parse(200, body({ extra_approved: true })));
  assert.equal(el.className, "storage-ok quiet small");
  assert.equal(el.children.length, 1);
  assert.equal(el.textContent, "Extra storage approved (123 GB used)");
  assert.equal(buttons(el).length, 0);

  StorageUi.render(el, model, { show: "none" });
  assert.equal(el.hidden, true);
  // Its old content stays, unseen.
  assert.equal(el.textContent, "Extra storage approved (123 GB used)");

  StorageUi.render(el, model, null);
  assert.equal(el.hidden, true);
});

test("render picks the language from the engine's list, English when it is empty", () => {
  const u = StorageUi.parse(200, body({}));
  for (const [languages, l] of [
    [["fr", "de-AT"], "de"],
    [["ro"], "ro"],
    [[], "en"],
    [undefined, "en"],
  ]) {
    const { el } = page(languages);
    StorageUi.render(el, StorageUi.create(async () => null), u);
    assert.equal(el.children[0].children[0].textContent, StorageUi.title(u, l), String(languages));
    assert.equal(el.children[2].textContent, StorageUi.T[l].closeAccount);
  }
  const { el } = page(["de"]);
  StorageUi.render(el, StorageUi.create(async () => null), u, "ro");
  assert.equal(el.children[1].textContent, "Aprobă spațiu în plus");
});

test("approve button: disabled while it runs, failed line after a refusal, gone after the next refresh", async () => {
  const { el } = page(["en"]);
  let approveReply = { status: 409, body: "{}" };
  const { agent } = fakeAgent({
    "account.get": { status: 200, body: body({}) },
    "account.storage_approve": () => approveReply,
    "trace.mail": null,
  });
  const model = StorageUi.create(agent);
  StorageUi.render(el, model, await model.load());

  const approve = el.children[1];
  approve.click();
  assert.equal(approve.disabled, true);
  assert.equal(approve.textContent, "Approving…");
  await flush();
  assert.equal(el.children.length, 4);
  assert.equal(el.children[1].disabled, false);
  assert.equal(el.children[1].textContent, "Approve extra storage");
  assert.equal(el.children[3].className, "small");
  assert.equal(el.children[3].textContent, "Could not approve. Try again later.");

  StorageUi.render(el, model, await model.load());
  assert.equal(el.children.length, 3);

  approveReply = { status: 200, body: body({ extra_approved: true }) };
  el.children[1].click();
  await flush();
  assert.equal(el.className, "storage-ok quiet small");
  assert.equal(el.textContent, "Extra storage approved (123 GB used)");
});

test("a German approval keeps German after the redraw", async () => {
  const { el } = page(["en"]);
  const { agent } = fakeAgent({
    "account.get": { status: 200, body: body({}) },
    "account.storage_approve": { status: 500, body: "" },
    "trace.mail": null,
  });
  const model = StorageUi.create(agent);
  StorageUi.render(el, model, await model.load(), "de");
  el.children[1].click();
  assert.equal(el.children[1].textContent, "Wird genehmigt …");
  await flush();
  assert.equal(el.children[3].textContent, "Genehmigung fehlgeschlagen. Später erneut versuchen.");
});

test("close account shows the message box with the text alone and sends nothing", () => {
  const { el, boxes } = page(["ro"]);
  const { agent, calls } = fakeAgent({});
  StorageUi.render(el, StorageUi.create(agent), StorageUi.parse(200, body({})));
  el.children[2].click();
  assert.deepEqual(boxes, [[StorageUi.T.ro.closeInfo, undefined]]);
  assert.equal(calls.length, 0);
});

test("close account falls back to the engine's alert", () => {
  const doc = new FakeDocument();
  const alerts = [];
  doc.defaultView = { navigator: { languages: ["en"] }, alert: (text) => alerts.push(text) };
  const el = doc.add("div", "storage-banner");
  StorageUi.render(el, StorageUi.create(async () => null), StorageUi.parse(200, body({})));
  el.children[2].click();
  assert.deepEqual(alerts, [StorageUi.T.en.closeInfo]);
});

test("texts from the reply are drawn as text", () => {
  const { el } = page(["en"]);
  const u = { show: "banner", used: 1e12, pool: 1e11, price: 0.1 };
  StorageUi.render(el, StorageUi.create(async () => null), u);
  // The fake document throws on any innerHTML use; reaching here means none was used.
  assert.equal(el.children[0].children[0].textContent, "1000 GB of 100 GB used");
});
