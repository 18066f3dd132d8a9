// The Chats screen: the family's conversations, their threads, search, sending text, files and
// voice notes, reactions, attachments, and the desktop-notification switches. All chat data lives
// in the agent; this script asks and draws. Everything that comes from the agent or the shell is
// written as text, never as markup.
(function () {
  "use strict";

  const CHECK_MS = 10000;
  const SEARCH_MS = 250;
  const THREAD_LIMIT = 100;
  // Within this distance of its bottom the thread counts as followed and stays at the bottom.
  const FOLLOW_PX = 40;
  const SHORTEST_VOICE_S = 0.5;
  const TITLE = "Quorvan Desktop";
  const NO_TITLE = "Chat";

  const EMOJI = ["👍", "❤️", "😂", "😮", "😢", "🙏"];
  const TICKS = { sending: "…", failed: "Not sent", sent: "✓", delivered: "✓✓", read: "✓✓" };
  const PRIVATE_TEXT = {
    en: "Keep notifications private",
    ro: "Păstrează notificările private",
    de: "Benachrichtigungen privat halten",
  };
  const ACTION_TEXT = { preview: "Show photo", play: "Play", "play-video": "Play video", save: "Save as…" };

  const $ = (id) => document.getElementById(id);

  const { bridge, invoke, agent, errorText } = window.PageBridge;

  function say(text) {
    $("chat-msg").textContent = text ? errorText(text) : "";
  }

  function ignore() {}

  function record(value) {
    return value !== null && typeof value === "object" ? value : {};
  }

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function count(value) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : 0;
  }

  function titleOf(conversation) {
    const t = text(conversation.title);
    return t === "" ? NO_TITLE : t;
  }

  function el(tag, className, content) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  function button(content, className, title) {
    const b = el("button", className, content);
    b.type = "button";
    if (title) b.title = title;
    return b;
  }

  function listen(name, handler) {
    try {
      Promise.resolve(bridge().event.listen(name, handler)).catch(ignore);
    } catch (_) {
      // without the bridge there is nothing to hear
    }
  }

  function tabButton(code) {
    return $("tabs").querySelector(`button[data-tab="${code}"]`);
  }

  function hasFocus() {
    return typeof document.hasFocus === "function" && document.hasFocus();
  }

  // Today's messages by their time, older ones by day and month, in the engine's locale.
  function when(ms) {
    const date = new Date(Number(ms));
    if (!Number.isFinite(date.getTime())) return "";
    const today = new Date();
    const sameDay =
      date.getFullYear() === today.getFullYear() && date.getMonth() === today.getMonth() && date.getDate() === today.getDate();
    return sameDay
      ? date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })
      : date.toLocaleDateString(undefined, { day: "numeric", month: "short" });
  }

  // ---- state ----

  let current = null;
  let convs = [];
  let usable = false;
  let recording = null;
  let searchTimer = null;
  // The messages of the open conversation whose reaction picker is open: a redraw of the same
  // thread draws them open again, so a refresh never closes a picker under the user's pointer.
  let openPickers = new Set();

  // ---- availability ----

  async function available() {
    let ok = false;
    try {
      const info = record(await agent("chat.info", {}));
      ok = info.linked === true && Array.isArray(info.scopes) && info.scopes.includes("chat");
    } catch (_) {
      // a failed check only means chats are not usable now
    }
    usable = ok;
    $("chat-off").hidden = ok;
    $("chat-on").hidden = !ok;
    return ok;
  }

  // ---- the conversation list ----

  async function loadConvs() {
    let list;
    try {
      list = await agent("chat.conversations", {});
      if (!Array.isArray(list)) throw "the agent's reply has no conversation list";
    } catch (error) {
      say(error);
      return;
    }
    convs = list.map(record);
    $("convs").replaceChildren(...convs.map(convRow));
    const unread = convs.reduce((sum, c) => sum + count(c.unread), 0);
    document.title = unread > 0 ? "(" + unread + ") " + TITLE : TITLE;
    say("");
  }

  function convRow(conversation) {
    const row = el("li", current && current.id === conversation.id ? "on" : "");
    const head = el("div", "conv-title");
    head.appendChild(el("span", "", titleOf(conversation)));
    const unread = count(conversation.unread);
    if (unread > 0) head.appendChild(el("span", "badge", String(unread)));
    row.appendChild(head);
    row.appendChild(el("div", "conv-last", text(conversation.lastPreview)));
    row.addEventListener("click", () => openConv(conversation));
    return row;
  }

  // ---- the thread ----

  async function openConv(conversation) {
    if (!current || current.id !== conversation.id) openPickers = new Set();
    current = conversation;
    $("thread").hidden = false;
    $("thread-empty").hidden = true;
    $("thread-title").textContent = titleOf(conversation);
    $("thread-note").textContent = conversation.observer
      ? "You are reading along (read only)"
      : conversation.closed
        ? "This chat is closed"
        : "";
    $("composer").hidden = !ChatLogic.canSend(conversation);
    await refreshThread(true);
    await loadConvs();
  }

  async function refreshThread(scroll) {
    const conversation = current;
    if (!conversation) return;
    let messages;
    try {
      const reply = record(await agent("chat.messages", { conversationId: conversation.id, limit: THREAD_LIMIT }));
      if (!Array.isArray(reply.messages)) throw "the agent's reply has no messages";
      messages = reply.messages.map(record);
    } catch (error) {
      say(error);
      return;
    }
    const list = $("msgs");
    const atBottom = scroll || list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_PX;
    let newestOwn = -1;
    messages.forEach((m, i) => {
      if (m.mine === true) newestOwn = i;
    });
    list.replaceChildren(...messages.map((m, i) => msgRow(m, i === newestOwn)));
    if (atBottom) list.scrollTop = list.scrollHeight;
    if (hasFocus()) {
      try {
        await agent("chat.markRead", { conversationId: conversation.id });
      } catch (_) {
        // marking read is done again at the next refresh
      }
    }
  }

  function msgRow(message, newestOwn) {
    const mine = message.mine === true;
    const row = el("li", mine ? "mine" : "");
    if (current && current.group && !mine) row.appendChild(el("div", "who", text(message.senderName)));

    const unreadable = message.kind === "undecryptable" || message.kind === "unsupported";
    const bubble = el("div", unreadable ? "bubble undec" : "bubble");
    const body = text(message.text);
    if (body !== "") bubble.appendChild(document.createTextNode(body));
    attachmentUi(bubble, message);
    row.appendChild(bubble);

    const reactions = Array.isArray(message.reactions) ? message.reactions.map(record) : [];
    if (reactions.length > 0) {
      const line = el("div", "reacts");
      for (const r of reactions) {
        const n = count(r.count);
        line.appendChild(el("span", r.mine === true ? "react mine" : "react", text(r.emoji) + (n > 1 ? " " + n : "")));
      }
      row.appendChild(line);
    }

    const meta = el("div", "meta");
    meta.appendChild(el("span", "", when(message.sentAt)));
    const state = text(message.state);
    if (mine && Object.prototype.hasOwnProperty.call(TICKS, state) && (newestOwn || state === "failed" || state === "sending")) {
      meta.appendChild(el("span", "tick " + state, TICKS[state]));
    }
    if (ChatLogic.canReact(current, message)) {
      if (openPickers.has(message.id)) {
        meta.appendChild(picker(message));
      } else {
        const opener = button("☺", "pick", "React");
        opener.addEventListener("click", () => {
          openPickers.add(message.id);
          meta.removeChild(opener);
          meta.appendChild(picker(message));
        });
        meta.appendChild(opener);
      }
    }
    row.appendChild(meta);
    return row;
  }

  function picker(message) {
    const box = el("span", "picker");
    for (const emoji of EMOJI) {
      const b = button(emoji);
      b.addEventListener("click", async () => {
        if (!current) return;
        try {
          await agent("chat.react", { conversationId: current.id, messageId: message.id, emoji });
        } catch (error) {
          say(error);
          return;
        }
        openPickers.delete(message.id);
        await refreshThread(false);
      });
      box.appendChild(b);
    }
    return box;
  }

  function attachmentUi(bubble, message) {
    const action = ChatLogic.attachmentAction(message);
    if (!action) return;
    const attachment = record(message.attachment);
    const note =
      action === "play"
        ? "🎤 " + ChatLogic.clock(attachment.duration)
        : text(attachment.name) + " · " + ChatLogic.sizeText(attachment.size);
    bubble.appendChild(el("div", "quiet small", note));
    const open = button(ACTION_TEXT[action], "attach-open");
    const slot = el("div");
    bubble.appendChild(open);
    bubble.appendChild(slot);
    open.addEventListener("click", async () => {
      if (!current) return;
      const conversationId = current.id;
      open.disabled = true;
      try {
        if (action === "save") {
          const dir = await bridge().dialog.open({ directory: true, multiple: false, title: "Choose a folder for the file" });
          if (typeof dir !== "string" || dir === "") return;
          await agent("chat.saveAttachment", { conversationId, messageId: message.id, dir });
          say("Saved.");
          return;
        }
        const reply = record(await agent("chat.openAttachment", { conversationId, messageId: message.id }));
        const src = bridge().core.convertFileSrc(text(reply.path));
        let media;
        if (action === "preview") {
          media = el("img", "chat-photo");
          media.alt = "";
        } else {
          media = el(action === "play" ? "audio" : "video");
          media.controls = true;
          media.autoplay = true;
        }
        media.src = src;
        slot.replaceChildren(media);
        open.hidden = true;
        if (typeof media.play === "function") Promise.resolve(media.play()).catch(ignore);
      } catch (error) {
        say(error);
      } finally {
        open.disabled = false;
      }
    });
  }

  // ---- sending ----

  async function afterSend() {
    await refreshThread(true);
    await loadConvs();
  }

  async function sendDraft() {
    const draft = $("draft");
    const body = draft.value;
    if (!current || body.trim() === "") return;
    const conversationId = current.id;
    draft.value = "";
    try {
      await agent("chat.send", { conversationId, text: body });
      say("");
    } catch (error) {
      say(error);
    }
    await afterSend();
  }

  async function sendFile() {
    if (!ChatLogic.canSend(current)) return;
    const conversationId = current.id;
    let path;
    try {
      path = await bridge().dialog.open({ directory: false, multiple: false, title: "Send a photo or file" });
    } catch (error) {
      say(error);
      return;
    }
    if (typeof path !== "string" || path === "") return;
    say("Sending…");
    try {
      await agent("chat.sendFile", { conversationId, path });
      say("");
    } catch (error) {
      say(error);
    }
    await afterSend();
  }

  // ---- voice notes ----

  const Recorder = window.MediaRecorder;
  const recType =
    typeof Recorder === "function" && typeof Recorder.isTypeSupported === "function"
      ? ChatLogic.recorderType((type) => Recorder.isTypeSupported(type))
      : null;

  function stopTracks(stream) {
    if (!stream || typeof stream.getTracks !== "function") return;
    for (const track of stream.getTracks()) track.stop();
  }

  async function voiceClick() {
    if (recording) {
      // A click while the microphone is still being asked for has nothing to stop yet.
      if (recording.recorder && recording.started) recording.recorder.stop();
      return;
    }
    if (!recType || !ChatLogic.canSend(current)) return;
    const note = { conversationId: current.id, stream: null, recorder: null, chunks: [], start: 0, started: false };
    recording = note;
    try {
      note.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      note.recorder = new Recorder(note.stream, { mimeType: recType });
      note.recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) note.chunks.push(event.data);
      };
      note.recorder.onstop = () => finishVoice(note);
      note.start = performance.now();
      $("voice").textContent = "⏹";
      note.recorder.start();
      note.started = true;
    } catch (error) {
      stopTracks(note.stream);
      recording = null;
      $("voice").textContent = "🎤";
      say("No microphone: " + errorText(error));
    }
  }

  function readAsDataUrl(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error || "the recording could not be read");
      reader.readAsDataURL(blob);
    });
  }

  async function finishVoice(note) {
    stopTracks(note.stream);
    if (recording === note) recording = null;
    $("voice").textContent = "🎤";
    const duration = (performance.now() - note.start) / 1000;
    if (note.chunks.length === 0 || duration < SHORTEST_VOICE_S) return;
    try {
      const url = String(await readAsDataUrl(new Blob(note.chunks, { type: recType })));
      const data = url.slice(url.indexOf(",") + 1);
      await agent("chat.sendVoice", { conversationId: note.conversationId, data, mime: recType, duration });
      say("");
    } catch (error) {
      say(error);
    }
    await afterSend();
  }

  // ---- search ----

  function searchChanged() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(runSearch, SEARCH_MS);
  }

  async function runSearch() {
    searchTimer = null;
    const query = $("chat-q").value.trim();
    $("hits").hidden = query === "";
    $("convs").hidden = query !== "";
    if (query === "") return;
    let hits;
    try {
      hits = await agent("chat.search", { query });
      if (!Array.isArray(hits)) throw "the agent's reply has no search hits";
    } catch (error) {
      say(error);
      return;
    }
    const rows = hits.map((h) => hitRow(record(h)));
    if (rows.length === 0) rows.push(el("li", "", "No match"));
    $("hits").replaceChildren(...rows);
  }

  function hitRow(hit) {
    const row = el("li");
    row.appendChild(el("div", "conv-title", titleOf(hit) + " · " + when(hit.sentAt)));
    row.appendChild(el("div", "conv-last", text(hit.senderName) + ": " + text(hit.text)));
    row.addEventListener("click", () => {
      const conversation = convs.find((c) => c.id === hit.conversationId);
      if (!conversation) return;
      clearTimeout(searchTimer);
      searchTimer = null;
      $("chat-q").value = "";
      $("hits").hidden = true;
      $("convs").hidden = false;
      openConv(conversation);
    });
    return row;
  }

  // ---- notification settings ----

  function privateLanguage() {
    const list = navigator.languages;
    const first = list && list.length > 0 ? list[0] : navigator.language;
    const code = text(first).slice(0, 2).toLowerCase();
    return Object.prototype.hasOwnProperty.call(PRIVATE_TEXT, code) ? code : "en";
  }

  async function loadToast() {
    try {
      const settings = record(await invoke("chat_notify_get", {}));
      $("toast-on").checked = settings.enabled === true;
      $("toast-private").checked = settings.keepPrivate === true;
      $("toast-observed").checked = settings.observed === true;
    } catch (_) {
      // the boxes keep what they show
    }
  }

  function saveToast() {
    invoke("chat_notify_set", {
      enabled: $("toast-on").checked,
      keepPrivate: $("toast-private").checked,
      observed: $("toast-observed").checked,
    }).catch(ignore);
  }

  // ---- coming back and keeping current ----

  async function onTab() {
    if (await available()) {
      loadToast();
      loadConvs();
    }
  }

  async function openChat(payload) {
    tabButton("chats").click();
    await loadConvs();
    const id = record(payload).conversationId;
    const conversation = convs.find((c) => c.id === id);
    if (conversation) await openConv(conversation);
  }

  function onAgentEvent(payload) {
    const event = record(payload);
    if (event.event === "chat.new" || event.event === "chat.synced") {
      loadConvs();
      refreshThread(false);
    } else if (event.event === "chat.error") {
      say("Chat sync problem: " + text(event.error));
    }
  }

  async function tick() {
    if ($("chats").hidden) return;
    if (await available()) loadConvs();
  }

  // ---- start ----

  $("composer").addEventListener("submit", (event) => {
    event.preventDefault();
    sendDraft();
  });
  $("draft").addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    sendDraft();
  });
  $("attach").addEventListener("click", sendFile);
  $("voice").addEventListener("click", voiceClick);
  $("chat-q").addEventListener("input", searchChanged);
  for (const id of ["toast-on", "toast-private", "toast-observed"]) $(id).addEventListener("change", saveToast);
  $("chat-relink").addEventListener("click", () => tabButton("media").click());

  if (recType) $("voice").hidden = false;
  $("toast-private-text").textContent = PRIVATE_TEXT[privateLanguage()];

  listen("open-chat", openChat);
  listen("agent-event", onAgentEvent);
  window.addEventListener("focus", () => {
    refreshThread(false);
    loadConvs();
  });
  tabButton("chats").addEventListener("click", onTab);
  setInterval(tick, CHECK_MS);

  available().then((ok) => {
    if (!ok) return;
    loadToast();
    loadConvs();
  });
})();
