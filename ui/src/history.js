// The history a run starts from and the compaction request: pure rules over a chat's messages.
import { contextSizeOf } from "./model_catalog.js";

const IMAGE_CAP_BYTES = 3_000_000;
const COMPACT_SHARE = 0.8;
const COMPACT_PREFIX =
  "[Auto-compacted] The earlier conversation was compacted to free the context window. Summary:";

const entry = (role, content, images = null) => ({
  role,
  content,
  images,
  tool_call_id: null,
  tool_name: null,
  tool_calls: null,
});

// The history a run starts from: the thread's user and assistant messages, the newest two image sets each on
// its own message, and the compaction summary in place of the messages it replaced.
export function buildRunHistory(messages, compact) {
  const convo = messages.filter((m) => m.role === "user" || m.role === "assistant");
  const sets = [];
  const entries = convo.map((m, i) => {
    if (m.role === "user") {
      const images = (m.attachments || [])
        .filter((a) => a.kind === "image" && a.previewDataUrl && a.size <= IMAGE_CAP_BYTES)
        .map((a) => a.previewDataUrl);
      if (images.length) sets.push(i);
      return entry("user", m.text || "(working)", images.length ? images : null);
    }
    return entry("assistant", m.text || "(working)");
  });
  for (const i of sets.slice(0, -2)) entries[i].images = null;
  if (compact && compact.dropCount > 0) {
    return [entry("user", `${COMPACT_PREFIX}\n\n${compact.summary}`), ...entries.slice(compact.dropCount)];
  }
  return entries;
}

// True when the thread's last reported context use reaches the compaction share of its model's window.
export function wantsCompaction(thread) {
  const usage = thread.contextUsage;
  if (!usage) return false;
  let window = contextSizeOf(thread.model);
  if (!window) window = contextSizeOf(usage.model);
  return window > 0 && usage.tokens >= COMPACT_SHARE * window;
}

