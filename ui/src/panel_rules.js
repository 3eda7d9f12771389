// Pure rules of the side panel: tab labels, the panel's width, typed addresses, project paths and the key
// table of synthetic key events.

export const MIN_PANEL_WIDTH = 300;

// The first n characters of a text (whole code points: a surrogate pair is never split), followed by `tail` when
// something was cut off.
export function cutText(text, n, tail = "") {
  let end = 0;
  let count = 0;
  for (const ch of text) {
    if (count === n) return text.slice(0, end) + tail;
    end += ch.length;
    count += 1;
  }
  return text;
}

// A label of more than 20 characters shows as its first 19 and "...".
export function cutLabel(text) {
  return [...text].length > 20 ? cutText(text, 19, "...") : text;
}

// The base label when no tab has it, else the base, a blank and the smallest free number from 2 up.
export function uniqueLabel(base, taken) {
  const used = new Set(taken);
  if (!used.has(base)) return base;
  for (let n = 2; ; n += 1) if (!used.has(`${base} ${n}`)) return `${base} ${n}`;
}

// The wanted width within [300, max(300, ceiling)], rounded.
export function clampWidth(wanted, ceiling) {
  return Math.round(Math.min(Math.max(wanted, MIN_PANEL_WIDTH), Math.max(MIN_PANEL_WIDTH, ceiling)));
}

// A stored width: what reads as a base-10 integer (leading digits count) above 0, else 0 (the default width).
export function parseStoredWidth(text) {
  const n = typeof text === "string" ? parseInt(text, 10) : NaN;
  return n > 0 ? n : 0;
}

const LOOPBACK = /^(localhost|127\.0\.0\.1|0\.0\.0\.0)(:\d+)?(\/|$)/i;
const DOTTED_QUAD = /^\d{1,3}(\.\d{1,3}){3}(:\d+)?(\/|$)/;

// What the address field and the agent's open turn into an address to load; "" loads nothing.
export function normalizeBrowserUrl(text) {
  const t = String(text ?? "").trim();
  if (!t) return "";
  if (/^https?:\/\//i.test(t)) return t;
  if (LOOPBACK.test(t) || DOTTED_QUAD.test(t)) return "http://" + t;
  const end = t.search(/[/?#]/);
  const host = end < 0 ? t : t.slice(0, end);
  if (/^[A-Za-z0-9-]+$/.test(host)) return "https://" + host + ".com" + t.slice(host.length);
  return "https://" + t;
}

// A project-relative path, or "" when the text names a web address.
export function projectPagePath(text) {
  const t = String(text ?? "").trim();
  if (/^https?:\/\//i.test(t) || LOOPBACK.test(t) || DOTTED_QUAD.test(t) || /^[A-Za-z]+:\/\//.test(t)) return "";
  return t.replace(/^\.\//, "").replace(/^\/+/, "");
}

// The project page's address under the preview server: each path component URI-encoded.
export function servedUrl(base, path) {
  const parts = path.split("/").filter(Boolean).map(encodeURIComponent);
  return base.replace(/\/+$/, "") + "/" + parts.join("/");
}

// The path of a URL under the preview server's address, URI-decoded, or "" when it is not under it.
export function pathUnder(base, url) {
  if (!base) return "";
  const prefix = base.replace(/\/+$/, "") + "/";
  if (!String(url).startsWith(prefix)) return "";
  const rest = url.slice(prefix.length);
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

// The tab label of a URL: its host (the whole URL when it has none), cut; null when it does not parse.
export function urlLabel(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return cutLabel(parsed.host || url);
}

// The last non-empty component of a path, cut like a host. A backslash is an ordinary character of a name.
export function pathLabel(path) {
  const parts = String(path).split("/").filter(Boolean);
  return cutLabel(parts.length ? parts[parts.length - 1] : String(path));
}

const KEYS = {
  Enter: ["Enter", 13],
  Escape: ["Escape", 27],
  Tab: ["Tab", 9],
  Space: ["Space", 32],
  Backspace: ["Backspace", 8],
  Delete: ["Delete", 46],
  ArrowUp: ["ArrowUp", 38],
  ArrowDown: ["ArrowDown", 40],
  ArrowLeft: ["ArrowLeft", 37],
  ArrowRight: ["ArrowRight", 39],
};

// The key, code and key code of a synthetic key event for a key name.
export function keyInfo(name) {
  const key = name === "Space" || name === "Spacebar" ? " " : name;
  if (Object.hasOwn(KEYS, name)) return { key, code: KEYS[name][0], keyCode: KEYS[name][1] };
  if ([...name].length === 1) {
    const upper = name.toUpperCase();
    const code = /^[A-Za-z]$/.test(name) ? "Key" + upper : name === " " ? "Space" : "";
    return { key, code, keyCode: upper.codePointAt(0) };
  }
  return { key, code: name, keyCode: 0 };
}

// The element limit of a read: `max` clamped to 10..400, 120 when it is not a finite number.
export function readLimit(max) {
  const n = typeof max === "number" ? max : typeof max === "string" && max.trim() ? Number(max) : NaN;
  return Number.isFinite(n) ? Math.min(Math.max(Math.floor(n), 10), 400) : 120;
}
