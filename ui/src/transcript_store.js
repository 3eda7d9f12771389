// The stored form of a transcript: what a saved chat keeps of its messages, and how stored records (also older
// forms) become live messages again. Pure data, no DOM.
import { newId } from "./dom.js";

function defined(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) if (v !== undefined) out[k] = v;
  return out;
}

export function storeSegment(seg) {
  switch (seg.kind) {
    case "thinking":
      return defined({ kind: "thinking", text: seg.text, startedMs: seg.startedMs, endedMs: seg.endedMs });
    case "text":
      return { kind: "text", text: seg.text };
    case "tool":
      return defined({
        kind: "tool",
        id: seg.id,
        name: seg.name,
        args: seg.args,
        status: seg.status,
        summary: seg.summary,
        detail: seg.detail,
        depth: seg.depth,
        parentId: seg.parentId,
      });
    case "group":
      return defined({
        kind: "group",
        id: seg.id,
        status: seg.status,
        depth: seg.depth,
        parentId: seg.parentId,
        items: seg.items.map(storeSegment),
      });
    case "image":
      return defined({ kind: "image", path: seg.path, parentId: seg.parentId });
    case "note":
      return { kind: "note", text: seg.text };
    case "subagent":
      return defined({
        kind: "subagent",
        id: seg.id,
        name: seg.name,
        description: seg.description,
        status: seg.status,
        summary: seg.summary,
        depth: seg.depth,
        parentId: seg.parentId,
        toolCalls: seg.toolCalls,
        toolsUsed: seg.toolsUsed,
      });
    default:
      return null;
  }
}

export function snapshotMessages(messages) {
  const out = [];
  for (const m of messages) {
    if (m.role === "system" && !m.compaction) continue;
    const record = { role: m.role, text: m.text };
    if (m.role === "assistant") {
      record.startedMs = m.startedMs;
      record.endedMs = m.endedMs;
    }
    if (m.attachments && m.attachments.length) {
      record.attachments = m.attachments.map((a) => ({ ...a, previewDataUrl: null }));
    }
    if (m.compaction) {
      record.compaction = {
        summary: m.compaction.summary,
        tokensIn: m.compaction.tokensIn,
        tokensOut: m.compaction.tokensOut,
      };
    }
    record.segments = m.role === "assistant" ? m.segments.map(storeSegment).filter(Boolean) : [];
    out.push(defined(record));
  }
  return out;
}

export function rehydrate(seg) {
  const s = { ...seg };
  if (s.kind === "group") {
    s.id = s.id ?? newId();
    s.items = (Array.isArray(s.items) ? s.items : []).map(rehydrate);
    s.status = s.status ?? "ok";
    s.depth = s.depth ?? 0;
    s.parentId = s.parentId ?? null;
    s.closed = true;
  } else if (s.kind === "thinking") {
    s.startedMs = s.startedMs ?? 0;
    s.endedMs = s.endedMs ?? s.startedMs ?? 0;
    s.text = s.text ?? "";
  } else if (s.kind === "image") {
    s.parentId = s.parentId ?? null;
  } else if (s.kind === "text" || s.kind === "note") {
    s.text = s.text ?? "";
  }
  return s;
}

export function migrate(record) {
  const r = record && typeof record === "object" ? record : {};
  const role = r.role;
  const text = typeof r.text === "string" ? r.text : "";
  if (role !== "assistant") {
    const msg = { role, text, segments: [] };
    if (Array.isArray(r.attachments) && r.attachments.length) msg.attachments = r.attachments;
    if (r.compaction) msg.compaction = r.compaction;
    return msg;
  }
  const msg = { role, text, streaming: false, startedMs: r.startedMs, endedMs: r.endedMs, groups: new Map() };
  if (Array.isArray(r.segments) && r.segments.length) {
    msg.segments = r.segments.filter((s) => s && typeof s === "object").map(rehydrate);
    const thoughts = msg.segments.filter((s) => s.kind === "thinking" && s.startedMs > 0);
    if (msg.startedMs === undefined && thoughts.length) msg.startedMs = Math.min(...thoughts.map((s) => s.startedMs));
    if (msg.endedMs === undefined && thoughts.length) {
      msg.endedMs = Math.max(...thoughts.map((s) => s.endedMs ?? s.startedMs));
    }
  } else {
    msg.segments = [];
    if (r.thoughts !== undefined && r.thoughts !== null) {
      msg.segments.push({ kind: "thinking", text: String(r.thoughts), startedMs: 0, endedMs: 0 });
    }
    for (const run of Array.isArray(r.toolRuns) ? r.toolRuns : []) {
      const tool = {
        kind: "tool",
        id: run.id ?? newId(),
        name: run.name ?? "tool",
        args: run.args ?? {},
        status: run.status ?? "ok",
        summary: run.summary ?? "",
        depth: 0,
        parentId: null,
      };
      if (typeof run.detail === "string") tool.detail = run.detail;
      msg.segments.push(tool);
    }
    if (text) msg.segments.push({ kind: "text", text });
  }
  if (msg.startedMs === undefined) delete msg.startedMs;
  if (msg.endedMs === undefined) delete msg.endedMs;
  return msg;
}
