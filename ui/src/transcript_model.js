// The transcript of one chat as data: its messages and their segments, and how agent events change them
// (streamed answer and reasoning, tool groups, subagents, screenshots, notes, compaction markers, endings).
// No DOM: whoever draws the transcript listens through `sink`, which hears of every change after it is made.
import { newId } from "./dom.js";
import { migrate, snapshotMessages } from "./transcript_store.js";

// What the model tells whoever draws it. The default draws nothing.
export const quietSink = {
  messageAdded(msg, before) {},
  assistantStarted(msg) {},
  segmentAdded(msg, seg) {},
  toolAdded(msg, tool, group) {},
  segmentChanged(seg) {},
  subagentTextChanged(seg) {},
  textStreamed(seg) {},
  textWritten(seg) {},
  thinkingStreamed(seg, text, lengthBefore) {},
  thinkingClosed(seg) {},
  runFinished(msg) {},
};

const isRunning = (s) => s.status === "running";

export class TranscriptModel {
  constructor({ now = Date.now } = {}) {
    this.now = now;
    this.sink = quietSink;
    this.messages = [];
    this.openText = null;
    this.openThinking = null;
  }

  // ---- messages ------------------------------------------------------------------------------------------
  lastMessage() {
    return this.messages[this.messages.length - 1];
  }

  // The assistant message of the run that is still going on, or null.
  streamingTail() {
    const last = this.lastMessage();
    return last && last.role === "assistant" && last.streaming ? last : null;
  }

  // Adds a message at the end, or before another message.
  appendMessage(msg, before) {
    if (before) this.messages.splice(this.messages.indexOf(before), 0, msg);
    else this.messages.push(msg);
    this.sink.messageAdded(msg, before);
    return msg;
  }

  addUser(text, attachments) {
    const msg = { role: "user", text, segments: [] };
    if (attachments && attachments.length) msg.attachments = attachments;
    return this.appendMessage(msg);
  }

  addAssistant() {
    const msg = {
      role: "assistant",
      text: "",
      segments: [],
      streaming: true,
      startedMs: this.now(),
      groups: new Map(),
      folded: false,
    };
    this.openText = null;
    this.openThinking = null;
    this.appendMessage(msg);
    this.sink.assistantStarted(msg);
    return msg;
  }

  addNotice(notice) {
    return this.appendMessage({ role: "system", text: notice.title, notice, segments: [] });
  }

  // Takes out the notices of one kind; answers the messages taken out.
  removeNotices(kind) {
    const removed = this.messages.filter((m) => m.notice && m.notice.kind === kind);
    this.messages = this.messages.filter((m) => !removed.includes(m));
    return removed;
  }

  // Starts again from stored records (older forms converted).
  restore(records) {
    this.openText = null;
    this.openThinking = null;
    this.messages = [];
    for (const record of records || []) this.appendMessage(migrate(record));
  }

  snapshotForStorage() {
    return snapshotMessages(this.messages);
  }

  // The assistant message that events write into: the last one while it streams, else a new one.
  current() {
    return this.streamingTail() ?? this.addAssistant();
  }

  // ---- segments ------------------------------------------------------------------------------------------
  appendSegment(msg, seg) {
    msg.segments.push(seg);
    this.sink.segmentAdded(msg, seg);
  }

  takeText(msg) {
    if (this.openText) return this.openText;
    this.closeThinking();
    this.closeGroups(msg);
    const seg = { kind: "text", text: "" };
    this.appendSegment(msg, seg);
    this.openText = seg;
    return seg;
  }

  takeThinking(msg) {
    if (this.openThinking) return this.openThinking;
    this.openText = null;
    this.closeGroups(msg);
    const seg = { kind: "thinking", text: "", startedMs: this.now() };
    this.appendSegment(msg, seg);
    this.openThinking = seg;
    return seg;
  }

  closeThinking() {
    const seg = this.openThinking;
    if (!seg) return;
    if (seg.endedMs === undefined) seg.endedMs = this.now();
    this.openThinking = null;
    this.sink.thinkingClosed(seg);
  }

  changeGroup(group) {
    group.status = group.items.some(isRunning) ? "running" : "ok";
    this.sink.segmentChanged(group);
  }

  closeGroups(msg) {
    for (const group of msg.groups.values()) {
      group.closed = true;
      this.changeGroup(group);
    }
  }

  // A tool joins the open group of its caller (the run itself or a subagent), or opens a new one.
  addTool(msg, tool) {
    const key = tool.parentId ?? "__root__";
    let group = msg.groups.get(key);
    if (!group || group.closed) {
      group = {
        kind: "group",
        id: newId(),
        items: [],
        status: "running",
        depth: tool.parentId ? 1 : 0,
        parentId: tool.parentId,
        closed: false,
      };
      this.appendSegment(msg, group);
      msg.groups.set(key, group);
    }
    group.items.push(tool);
    group.status = "running";
    this.sink.toolAdded(msg, tool, group);
  }

  findTool(msg, id) {
    for (const seg of msg.segments) {
      if (seg.kind === "tool" && seg.id === id) return seg;
      if (seg.kind === "group") {
        const hit = seg.items.find((t) => t.id === id);
        if (hit) return hit;
      }
    }
    return null;
  }

  findSubagent(msg, id) {
    return msg.segments.find((s) => s.kind === "subagent" && s.id === id) || null;
  }

  // ---- events --------------------------------------------------------------------------------------------
  apply(event) {
    const kind = event.kind;
    if (kind === "console_line") return;
    const last = this.lastMessage();
    if (kind !== "reconnecting" && last && last.role === "assistant") delete last.reconnect;
    switch (kind) {
      case "assistant_chunk":
        this.onAnswerChunk(event);
        break;
      case "reasoning_chunk":
        if (event.parent_id == null) this.onReasoningChunk(event);
        break;
      case "reconnecting": {
        const msg = this.current();
        const waitMs = Number(event.wait_ms) || 0;
        msg.reconnect = { attempt: event.attempt, waitMs, reason: event.reason, untilMs: this.now() + waitMs };
        break;
      }
      case "tool_call":
        this.onToolCall(event);
        break;
      case "tool_result":
        this.onToolResult(event);
        break;
      case "subagent_start":
        this.onSubagentStart(event);
        break;
      case "subagent_end":
        this.onSubagentEnd(event);
        break;
      case "notice":
        this.appendSegment(this.current(), { kind: "note", text: event.text ?? "" });
        break;
      case "compacted":
        this.onCompacted(event);
        break;
      case "completed":
        this.endRun(this.current(), "finished", event.summary);
        break;
      case "cancelled":
        this.endRun(this.current(), "stopped");
        break;
      case "error":
        this.onError(event);
        break;
      default:
        break;
    }
  }

  onAnswerChunk(event) {
    const msg = this.current();
    const text = event.text ?? "";
    if (event.parent_id != null) {
      const sub = this.findSubagent(msg, event.parent_id);
      if (sub) {
        sub.text = (sub.text || "") + text;
        this.sink.subagentTextChanged(sub);
        return;
      }
    }
    msg.text += text;
    const seg = this.takeText(msg);
    seg.text += text;
    this.sink.textStreamed(seg);
  }

  onReasoningChunk(event) {
    const msg = this.current();
    const seg = this.takeThinking(msg);
    const before = seg.text.length;
    const text = event.text ?? "";
    seg.text += text;
    this.sink.thinkingStreamed(seg, text, before);
  }

  onToolCall(event) {
    const msg = this.current();
    this.closeThinking();
    this.openText = null;
    const tool = {
      kind: "tool",
      id: event.id,
      name: event.name,
      args: event.arguments,
      status: "running",
      summary: "",
      depth: event.depth ?? 0,
      parentId: event.parent_id ?? null,
    };
    this.addTool(msg, tool);
    if (tool.parentId != null) {
      const sub = this.findSubagent(msg, tool.parentId);
      if (sub) {
        sub.toolCalls += 1;
        if (!sub.toolsUsed.includes(tool.name)) sub.toolsUsed.push(tool.name);
        this.sink.segmentChanged(sub);
      }
    }
  }

  onToolResult(event) {
    const msg = this.current();
    const tool = this.findTool(msg, event.id);
    if (!tool) return;
    tool.status = event.ok ? "ok" : "error";
    tool.summary = event.summary ?? "";
    if (event.detail == null) delete tool.detail;
    else tool.detail = event.detail;
    this.sink.segmentChanged(tool);
    for (const group of msg.groups.values()) {
      if (group.items.includes(tool)) this.changeGroup(group);
    }
    if (event.ok && tool.name === "take_screenshot" && tool.detail !== undefined) this.addScreenshot(msg, tool);
  }

  // A screenshot tool's picture is shown once, from the path in its result.
  addScreenshot(msg, tool) {
    let detail;
    try {
      detail = JSON.parse(tool.detail);
    } catch {
      return;
    }
    const path = detail && typeof detail.path === "string" ? detail.path : "";
    if (!path) return;
    if (msg.segments.some((s) => s.kind === "image" && s.path === path)) return;
    this.appendSegment(msg, { kind: "image", path, parentId: tool.parentId ?? null });
  }

  onSubagentStart(event) {
    const msg = this.current();
    this.closeThinking();
    this.openText = null;
    this.appendSegment(msg, {
      kind: "subagent",
      id: event.id,
      name: event.name,
      description: event.description,
      status: "running",
      summary: "",
      depth: event.depth ?? 1,
      parentId: event.parent_id ?? null,
      toolCalls: 0,
      toolsUsed: [],
      text: "",
    });
  }

  onSubagentEnd(event) {
    const seg = this.findSubagent(this.current(), event.id);
    if (!seg) return;
    seg.status = event.ok ? "ok" : "error";
    seg.summary = event.summary ?? "";
    seg.toolCalls = event.tool_calls ?? 0;
    seg.toolsUsed = Array.isArray(event.tools_used) ? event.tools_used : [];
    this.sink.segmentChanged(seg);
  }

  onCompacted(event) {
    const msg = {
      role: "system",
      text: "",
      compaction: {
        summary: event.summary ?? "",
        tokensIn: event.input_tokens ?? 0,
        tokensOut: event.output_tokens ?? 0,
      },
      segments: [],
    };
    // The marker goes before the run's streaming answer so that the answer goes on below it.
    this.appendMessage(msg, this.streamingTail());
  }

  onError(event) {
    const msg = this.current();
    const line = "**Error:** " + (event.message ?? "");
    msg.text += (msg.text ? "\n\n" : "") + line;
    const seg = this.takeText(msg);
    seg.text += (seg.text ? "\n\n" : "") + line;
    this.sink.textWritten(seg);
    this.endRun(msg, "interrupted");
  }

  // ---- endings -------------------------------------------------------------------------------------------
  endRun(msg, word, summary) {
    msg.streaming = false;
    this.closeThinking();
    this.closeGroups(msg);
    this.settle(msg, word);
    if (summary !== undefined) this.appendSummary(msg, summary);
    this.finish(msg);
  }

  // Tools and subagents still running when the run ends count as done, with the ending's word as summary.
  settle(msg, word) {
    for (const seg of msg.segments) {
      if (seg.kind === "group") {
        for (const tool of seg.items) {
          if (isRunning(tool)) {
            tool.status = "ok";
            if (!tool.summary) tool.summary = word;
            this.sink.segmentChanged(tool);
          }
        }
        this.changeGroup(seg);
      } else if (seg.kind === "subagent" && isRunning(seg)) {
        seg.status = "ok";
        if (!seg.summary) seg.summary = word;
        this.sink.segmentChanged(seg);
      }
    }
  }

  // The run's summary is added as text unless the answer already ends with it (white space aside).
  appendSummary(msg, summary) {
    const text = String(summary ?? "").trim();
    if (!text) return;
    const squash = (s) => s.trim().replace(/\s+/g, " ");
    const joined = squash(msg.segments.filter((s) => s.kind === "text").map((s) => s.text).join("\n\n"));
    const wanted = squash(text);
    if (joined === wanted || joined.endsWith(wanted)) return;
    this.appendSegment(msg, { kind: "text", text });
    this.openText = null;
  }

  finish(msg) {
    if (msg.endedMs === undefined) msg.endedMs = this.now();
    delete msg.reconnect;
    if (this.openText && msg.segments.includes(this.openText)) this.openText = null;
    this.sink.runFinished(msg);
  }
}
