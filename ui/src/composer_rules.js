// Pure rules of the composer: the size limit of a drop, the names of pasted files and the order of the queue
// after a drag.

// A dropped file larger than this is refused.
export const dropLimitBytes = 48 * 1024 * 1024;

// The extension a pasted file gets from its MIME type.
export const mimeExtensions = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
  "image/bmp": "bmp",
  "image/svg+xml": "svg",
  "video/mp4": "mp4",
  "video/webm": "webm",
  "video/quicktime": "mov",
  "audio/mpeg": "mp3",
  "audio/wav": "wav",
  "application/pdf": "pdf",
  "text/plain": "txt",
};

// The name a pasted or dropped file is saved under.
export function pasteName(fileName, mimeType, now = new Date()) {
  const name = fileName || "";
  if (/\.[A-Za-z0-9]{1,8}$/.test(name)) return name;
  const stem = name.replace(/\.[A-Za-z0-9]{1,8}$/, "") || "pasted";
  const stamp = now.toISOString().slice(0, 19).replace(/[:.]/g, "-");
  const ext = Object.prototype.hasOwnProperty.call(mimeExtensions, mimeType) ? mimeExtensions[mimeType] : "bin";
  return `${stem}-${stamp}.${ext}`;
}

// The new order of queue ids after dropping `dragged` before or after `target`; null when nothing changes.
export function reorderIds(ids, dragged, target, after) {
  if (!dragged || !target || dragged === target) return null;
  const rest = ids.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  if (at < 0) return null;
  rest.splice(after ? at + 1 : at, 0, dragged);
  return rest;
}

