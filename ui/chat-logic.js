// The Chats screen's pure rules: the voice-note format, what a click on an attachment does, who
// may write and react, and how a length and a size are written. Everything comes in as an
// argument (the recorder's type test included) and only text and plain values come out, so the
// screen decides what reaches the document and the rules run the same under Node's test runner.
(function (root) {
  "use strict";

  // AAC in MP4 plays on both iPhone and Android phones; Opus plays on Android only.
  const RECORDER_TYPES = Object.freeze([
    "audio/mp4;codecs=mp4a.40.2",
    "audio/mp4",
    "audio/ogg;codecs=opus",
    "audio/webm;codecs=opus",
  ]);

  const NOT_REACTABLE = Object.freeze(["undecryptable", "unsupported"]);

  const ATTACHMENT_ACTIONS = Object.freeze({
    image: "preview",
    voice: "play",
    video: "play-video",
  });

  const KIB = 1024;
  const MIB = 1024 * 1024;

  // A record's field counts as set when it is true in a boolean sense.
  function isSet(value) {
    return !!value;
  }

  function isRecord(value) {
    return typeof value === "object" && value !== null;
  }

  // A number as the agent or an element may give it: numbers and numeric text are read; anything
  // else, and a value that is not finite (which no length or size can be), is 0.
  function num(value) {
    let n = NaN;
    if (typeof value === "number") n = value;
    else if (typeof value === "string" && value.trim() !== "") n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  // A finite number in plain decimal digits: String() switches to exponent notation for very
  // large and very small magnitudes ("1e+21", "1e-7"), which is no way to write a size.
  function plainDecimal(n) {
    const text = String(n);
    const match = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
    if (!match) return text;
    const [, sign, lead, rest = "", exp] = match;
    const digits = lead + rest;
    const point = 1 + Number(exp); // digits before the decimal point
    if (point <= 0) return sign + "0." + "0".repeat(-point) + digits;
    if (point >= digits.length) return sign + digits + "0".repeat(point - digits.length);
    return sign + digits.slice(0, point) + "." + digits.slice(point);
  }

  // The first type the recorder can make, asking no further once one is found; null means no
  // voice notes on this computer.
  function recorderType(canRecord) {
    if (typeof canRecord !== "function") return null;
    for (const type of RECORDER_TYPES) {
      if (canRecord(type)) return type;
    }
    return null;
  }

  // Observers only read along and closed conversations are read only.
  function canSend(conversation) {
    return isRecord(conversation) && !isSet(conversation.observer) && !isSet(conversation.closed);
  }

  // A message that could not be read or shown offers nothing to react to.
  function canReact(conversation, message) {
    const kind = isRecord(message) ? message.kind : undefined;
    return canSend(conversation) && !NOT_REACTABLE.includes(kind);
  }

  function attachmentAction(message) {
    if (!isRecord(message) || !isSet(message.attachment)) return null;
    return Object.prototype.hasOwnProperty.call(ATTACHMENT_ACTIONS, message.kind)
      ? ATTACHMENT_ACTIONS[message.kind]
      : "save";
  }

  // Minutes without an upper limit (an hour reads 60:00) and two-digit seconds.
  function clock(seconds) {
    // Math.round sends halves upward (7.5 to 8, -7.5 to -7); Math.max also turns -0 into 0.
    const total = Math.max(0, Math.round(num(seconds)));
    const minutes = Math.floor(total / 60);
    const rest = total - minutes * 60;
    return plainDecimal(minutes) + ":" + String(rest).padStart(2, "0");
  }

  // Units in powers of two and a full stop as the separator, whatever the user's language.
  function sizeText(bytes) {
    const n = num(bytes);
    if (n < KIB) return plainDecimal(n) + " B";
    if (n < MIB) return String(Math.round(n / KIB)) + " KB";
    const mib = n / MIB;
    // toFixed writes exponent notation from 1e21 on, where every double is whole anyway.
    return (mib < 1e21 ? mib.toFixed(1) : plainDecimal(mib) + ".0") + " MB";
  }

  const ChatLogic = Object.freeze({
    RECORDER_TYPES,
    recorderType,
    canSend,
    canReact,
    attachmentAction,
    clock,
    sizeText,
  });

  root.ChatLogic = ChatLogic;
  if (typeof module !== "undefined") module.exports = ChatLogic;
})(typeof globalThis !== "undefined" ? globalThis : this);
