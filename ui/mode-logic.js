// Copy and Move of Documents folders: the texts, the size and count wording and the switch
// between the two modes. No page element is touched here: the agent call and the yes/no
// question are handed in, so the rules run the same under Node's test runner.
(function (root) {
  "use strict";

  const DEFAULT_MODE = "copy";

  const EXPLAIN = Object.freeze({
    copy: "Copy: files stay on this computer and are also saved to the cloud.",
    move: "Move: after saving to the cloud, files go to the Recycle Bin here and open again from the cloud.",
  });

  const UNITS = ["KB", "MB", "GB", "TB"];

  // Anything but "move" counts as copy, so a bad value can never send files to the Recycle Bin.
  function norm(mode) {
    return mode === "move" ? "move" : "copy";
  }

  function explain(mode) {
    return EXPLAIN[norm(mode)];
  }

  function showSwitch(pair) {
    return !!pair && pair.kind === "documents";
  }

  function modeOf(pair) {
    return !!pair && pair.mode === "move" ? "move" : "copy";
  }

  function addArgs(path, mode) {
    return { kind: "documents", name: "Documents", root: path, mode: norm(mode) };
  }

  // A number as the agent may send it; numbers in text are read, anything else is 0.
  function num(value) {
    let n = NaN;
    if (typeof value === "number") n = value;
    else if (typeof value === "string" && value.trim() !== "") n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  function fmtBytes(value) {
    let n = num(value);
    if (Math.abs(n) < 1024) return String(n) + " bytes";
    n /= 1024;
    let unit = 0;
    while (Math.abs(n) >= 1024 && unit < UNITS.length - 1) {
      n /= 1024;
      unit += 1;
    }
    // Math.round sends exact halves up; toFixed then only pads.
    return (Math.round(n * 10) / 10).toFixed(1) + " " + UNITS[unit];
  }

  function fmtCount(value) {
    const n = num(value);
    return String(n) + (n === 1 ? " file" : " files");
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // Never fails: every failure becomes the message. Once pair.mode has succeeded the pair is in
  // the target mode whatever follows; the question only decides whether files already in the
  // cloud leave this computer now.
  async function switchMode(agent, pair, target, ask) {
    const mode = norm(target);
    const pairId = pair ? pair.id : undefined;
    try {
      await agent("pair.mode", { pairId, mode });
    } catch (error) {
      return { mode: modeOf(pair), message: errorText(error) };
    }
    if (mode === "copy") {
      return {
        mode: "copy",
        message: "Copy: new files are only copied. Files already moved stay in the Recycle Bin; nothing is restored.",
      };
    }
    try {
      const preview = await agent("pair.move.preview", { pairId });
      const count = preview ? num(preview.count) : 0;
      if (count <= 0) {
        return { mode: "move", message: "Move: nothing to remove now. New files go to the Recycle Bin after they are saved." };
      }
      const question =
        "Move " + fmtCount(count) + " to the Recycle Bin and free " + fmtBytes(preview.bytes) +
        "? They are already saved in the cloud and open again from there.";
      const yes = (await ask(question)) === true;
      if (!yes) return { mode: "move", message: "Files kept. The folder stays in Move for new files." };
      const done = (await agent("pair.move.apply", { pairId })) || {};
      let message = "Moved " + fmtCount(done.removed) + ", freed " + fmtBytes(done.bytes);
      const skipped = num(done.skipped);
      if (skipped !== 0) message += " (" + skipped + " skipped, kept here)";
      return { mode: "move", message };
    } catch (error) {
      return { mode: "move", message: errorText(error) };
    }
  }

  const ModeLogic = Object.freeze({
    DEFAULT_MODE,
    explain,
    showSwitch,
    modeOf,
    addArgs,
    fmtBytes,
    switchMode,
  });

  root.ModeLogic = ModeLogic;
  if (typeof module !== "undefined") module.exports = ModeLogic;
})(typeof globalThis !== "undefined" ? globalThis : this);
