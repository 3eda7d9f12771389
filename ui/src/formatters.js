// Display texts of numbers and text cuts: durations, token counts and usage, byte sizes, base64 of bytes, and
// cuts of a text that never split a character. Pure; nothing here throws.

export function formatDuration(ms) {
  const s = Math.max(1, Math.floor((Number(ms) || 0) / 1000 + 0.5));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r ? `${m}m ${r}s` : `${m}m`;
}

function oneDecimal(x) {
  return x.toFixed(1).replace(/\.0$/, "");
}

export function formatTokenCount(n) {
  if (n >= 1_000_000) return oneDecimal(n / 1_000_000) + "M";
  if (n >= 1_000) return oneDecimal(n / 1_000) + "K";
  return String(n);
}

export function formatTokenUsage(marker) {
  const parts = [];
  if (marker && marker.tokensIn > 0) parts.push(`${formatTokenCount(marker.tokensIn)} in`);
  if (marker && marker.tokensOut > 0) parts.push(`${formatTokenCount(marker.tokensOut)} out`);
  return parts.length ? "· " + parts.join(" · ") : "";
}

export function formatBytes(n) {
  if (n >= 1073741824) return (n / 1073741824).toFixed(1) + " GB";
  if (n >= 1048576) return (n / 1048576).toFixed(1) + " MB";
  if (n >= 1024) return Math.floor(n / 1024 + 0.5) + " KB";
  return `${n} B`;
}

export function bytesToBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 32768) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  }
  return btoa(binary);
}

// The first `max` UTF-16 units of a text, one fewer when the cut would split a surrogate pair.
export function cutText(text, max) {
  if (text.length <= max) return text;
  let end = max;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// The last `max` UTF-16 units of a text, one fewer when the cut would split a surrogate pair.
export function tailText(text, max) {
  if (text.length <= max) return text;
  let start = text.length - max;
  const code = text.charCodeAt(start);
  if (code >= 0xdc00 && code <= 0xdfff) start += 1;
  return text.slice(start);
}
