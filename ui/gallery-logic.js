// The gallery's rule book: the grid's geometry, month and year titles, a video's length, which
// items the viewer loads, which file names it hides, its title, and every text and number of
// its progress display with the colours of the bars. Nothing here touches the page or the
// agent; the locale and time zone come in as arguments (none means the platform's), and only
// text and plain values come out, so the rules run the same under Node's test runner.
(function (root) {
  "use strict";

  const GAP = 2;
  // The largest original of a photo that is also loaded while it is only a neighbour of the
  // viewer's current item.
  const NEIGHBOUR_LIMIT = 64 * 1024 * 1024;

  // Fill is the phone app's accent green; each palette keeps fill against track, fill against
  // background and border against background at 3 to 1 or more.
  const BAR_COLORS = Object.freeze({
    light: Object.freeze({ fill: "#1F7A62", track: "#D3D1CA", border: "#5C6670", background: "#F7F6F2" }),
    dark: Object.freeze({ fill: "#7FD8B8", track: "#3E454C", border: "#A7B0B8", background: "#121416" }),
  });

  const CELL = 130; // the smallest cell side once the grid is wide enough
  const MIN_SIDE = 40;
  const MIN_COLUMNS = 3;
  const SECTION_EXTRA = 2 + 12; // what a month body adds to the height of its rows

  // Names that every photo edited on an iPhone shares and that say nothing about the picture.
  const GENERIC_NAMES = Object.freeze(["fullsizerender", "penultimate", "adjustments"]);

  const BYTE_UNITS = Object.freeze(["B", "KB", "MB", "GB", "TB"]);

  // The range of instants a Date can hold.
  const MAX_INSTANT = 8.64e15;

  function isNumber(value) {
    return typeof value === "number" && !Number.isNaN(value);
  }

  function orZero(value) {
    return isNumber(value) ? value : 0;
  }

  // Intl reads a missing option as "the platform's"; null would be refused.
  function opt(value) {
    return value === null ? undefined : value;
  }

  // Making a date format costs some forty times more than using one, and a grid draws a
  // title per month; the few formats in use are made once. Bounded, in case a caller cycles
  // through many locales or zones.
  const formats = new Map();
  const MAX_FORMATS = 64;

  function dateFormat(name, locale, timeZone, options) {
    const key = name + "\u0000" + String(locale) + "\u0000" + String(timeZone);
    let format = formats.get(key);
    if (!format) {
      format = new Intl.DateTimeFormat(opt(locale), Object.assign({ timeZone: opt(timeZone) }, options));
      if (formats.size >= MAX_FORMATS) formats.clear();
      formats.set(key, format);
    }
    return format;
  }

  // From a width of 132 × n − 2 pixels on there are n columns of at least 130 pixels; narrower
  // grids keep three columns that shrink down to 40 pixels.
  function layout(width) {
    const w = Number.isFinite(width) ? width : 0;
    const columns = Math.max(MIN_COLUMNS, Math.floor((w + GAP) / (CELL + GAP)));
    const side = Math.max(MIN_SIDE, Math.floor((w - GAP * (columns - 1)) / columns));
    return { columns, side };
  }

  // A month that is not loaded yet takes the height its cells will need, so the scroll position
  // and the scroll bar stay put while months load.
  function placeholderHeight(count, columns, side) {
    const rows = Math.ceil(count / columns);
    return rows * (side + GAP) + SECTION_EXTRA;
  }

  // The index's months are months of UTC: formatting in UTC names the same month in every time
  // zone. setUTCFullYear keeps years below 100 as they are.
  function firstOfMonth(year, month) {
    const date = new Date(0);
    date.setUTCFullYear(year, month - 1, 1);
    return date;
  }

  function monthTitle(year, month, locale) {
    const format = dateFormat("title", locale, "UTC", { month: "long", year: "numeric" });
    return format.format(firstOfMonth(year, month));
  }

  function monthName(month, locale) {
    return dateFormat("name", locale, "UTC", { month: "long" }).format(firstOfMonth(2000, month));
  }

  function monthId(record) {
    return record.year * 100 + record.month;
  }

  // Only neighbouring months merge, so the groups keep the agent's order (newest first).
  function groupYears(months) {
    const years = [];
    for (const month of months) {
      let last = years[years.length - 1];
      if (!last || last.year !== month.year) {
        last = { year: month.year, months: [], count: 0 };
        years.push(last);
      }
      last.months.push(month);
      last.count += month.count;
    }
    return years;
  }

  function twoDigits(n) {
    return String(n).padStart(2, "0");
  }

  function durationText(item) {
    if (!item || item.kind !== "video") return null;
    const duration = item.duration;
    // A length that is no finite number has nothing to show.
    if (!Number.isFinite(duration) || duration < 0) return null;
    const total = Math.round(duration);
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = total % 60;
    if (hours > 0) return hours + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
    return minutes + ":" + twoDigits(seconds);
  }

  // A neighbour is loaded ahead only when it is a photo whose original is in the cloud and small
  // enough; videos and big originals wait until they are the current item.
  function loadsAhead(item) {
    if (!item || item.kind === "video" || item.hasOriginal !== true) return false;
    const bytes = item.originalBytes === undefined || item.originalBytes === null ? 0 : item.originalBytes;
    return bytes <= NEIGHBOUR_LIMIT;
  }

  function viewerWindow(items, index) {
    // An index that names no item leaves nothing to load.
    if (!Array.isArray(items) || !Number.isInteger(index) || index < 0 || index >= items.length) return [];
    const window = [items[index]];
    if (index > 0 && loadsAhead(items[index - 1])) window.push(items[index - 1]);
    if (index + 1 < items.length && loadsAhead(items[index + 1])) window.push(items[index + 1]);
    return window;
  }

  function isGenericName(name) {
    let text = name === undefined || name === null ? "" : String(name);
    const dot = text.lastIndexOf(".");
    if (dot >= 0) text = text.slice(0, dot);
    text = text.trim().toLowerCase();
    return text === "" || GENERIC_NAMES.includes(text);
  }

  // The agent sends the time the photo was taken, else its upload time.
  function viewerTitle(takenMs, locale, timeZone) {
    // A value no date can hold reads as no time, like a missing one.
    const instant = isNumber(takenMs) && Math.abs(takenMs) <= MAX_INSTANT ? takenMs : 0;
    const date = new Date(instant);
    const day = dateFormat("day", locale, timeZone, { weekday: "short", day: "numeric", month: "short", year: "numeric" });
    const time = dateFormat("time", locale, timeZone, { hour: "2-digit", minute: "2-digit" });
    return day.format(date) + " \u00b7 " + time.format(date);
  }

  function percent(value) {
    const n = Math.round(orZero(value));
    return Math.min(100, Math.max(0, n)) + "%";
  }

  function stepLabel(step) {
    return step === "decrypting" ? "Decrypting\u2026" : "Downloading\u2026";
  }

  // Decimal units. Each written number is checked again after rounding, so a value just under a
  // unit's end reads "1.0 GB" rather than "1000 MB", and one just under 100 reads "100 MB"
  // rather than "100.0 MB".
  function bytesSize(value) {
    if (!Number.isFinite(value) || value <= 0) return "0 B";
    const top = BYTE_UNITS.length - 1;
    let n = value;
    let unit = 0;
    while (n >= 1000 && unit < top) {
      n /= 1000;
      unit += 1;
    }
    if (unit === 0) return Math.round(n) + " B";
    const oneDecimal = (x) => Math.round(x * 10) / 10;
    let text;
    if (n < 100) {
      const shown = oneDecimal(n);
      text = shown >= 100 ? String(Math.round(n)) : shown.toFixed(1);
    } else {
      const whole = Math.round(n);
      if (whole >= 1000 && unit < top) {
        n /= 1000;
        unit += 1;
        text = oneDecimal(n).toFixed(1);
      } else {
        text = String(whole);
      }
    }
    return text + " " + BYTE_UNITS[unit];
  }

  function transferText(verb, bytesDone, bytesTotal, bytesPerSecond) {
    let text = verb + ": " + bytesSize(bytesDone);
    if (isNumber(bytesTotal) && bytesTotal > 0) text += " / " + bytesSize(bytesTotal);
    if (isNumber(bytesPerSecond) && bytesPerSecond > 0) text += " @ " + bytesSize(bytesPerSecond) + "/s";
    return text;
  }

  // The speed over the last window: a burst is averaged over the whole span, a stalled transfer
  // decays to 0 once the window holds no progress, and bytes that go back (a retry that
  // restarts) count as no progress, never as a negative rate.
  function rateSmoother(windowMs) {
    const span = windowMs === undefined || windowMs === null ? 4000 : windowMs;
    const samples = []; // [time, bytes so far], oldest first
    return Object.freeze({
      add(bytes, now) {
        samples.push([now, bytes]);
        // Keep the last sample taken at or before now − span as the oldest.
        while (samples.length > 2 && now - samples[1][0] >= span) samples.shift();
        const [since, from] = samples[0];
        if (!(now > since)) return null;
        const gained = Math.max(0, bytes - from);
        return Math.round(gained / ((now - since) / 1000));
      },
    });
  }

  // Bars never move back: the overall bar whatever the step, the step bar and its bytes within
  // one step. A new step starts its own bar at its own value; the total may grow or shrink.
  function keepForward(previous, next) {
    if (previous === undefined || previous === null) return next;
    const shown = Object.assign({}, next);
    shown.overall = Math.max(orZero(previous.overall), orZero(next && next.overall));
    if (previous.step === shown.step) {
      shown.stepPercent = Math.max(orZero(previous.stepPercent), orZero(shown.stepPercent));
      shown.bytesDone = Math.max(orZero(previous.bytesDone), orZero(shown.bytesDone));
    }
    return shown;
  }

  function luminance(color) {
    const channel = (offset) => {
      const c = parseInt(color.slice(offset, offset + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
  }

  // The WCAG 2 contrast ratio of two "#rrggbb" colours, in either order.
  function contrast(first, second) {
    const a = luminance(first);
    const b = luminance(second);
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }

  const GalleryLogic = Object.freeze({
    GAP,
    NEIGHBOUR_LIMIT,
    BAR_COLORS,
    layout,
    placeholderHeight,
    monthTitle,
    monthName,
    monthId,
    groupYears,
    durationText,
    viewerWindow,
    isGenericName,
    viewerTitle,
    percent,
    stepLabel,
    bytesSize,
    transferText,
    rateSmoother,
    keepForward,
    contrast,
  });

  root.GalleryLogic = GalleryLogic;
  if (typeof module !== "undefined") module.exports = GalleryLogic;
})(typeof globalThis !== "undefined" ? globalThis : this);
