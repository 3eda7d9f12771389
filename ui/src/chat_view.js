// ChatView: one conversation with its transcript engine (events in, segments out), its stored form, and the
// composer below it. The streaming paint and activity row (chat_paint.js) and the scrolling (chat_scroll.js)
// are methods of the same class, kept in their own files.
import { el, button, newId } from "./dom.js";
import { makeIcon } from "./icons.js";
import { contextSizeOf } from "./catalog.js";
import { Composer } from "./composer.js";
import {
  addFooter,
  foldWork,
  refreshGroup,
  refreshSubagent,
  refreshSubagentLive,
  refreshThinking,
  refreshTool,
  renderMessage,
  renderSegment,
  welcomeBlock,
} from "./transcript_views.js";
import { migrate, snapshotMessages } from "./transcript_store.js";
import { paintMethods } from "./chat_paint.js";
import { scrollMethods } from "./chat_scroll.js";

const DEFAULT_WELCOME_TEXT =
  "Choose a model and start a conversation. Full PC access is on by default, so tools can work anywhere on this machine; switch to Workspace only in Settings to keep them inside the project folder.";

export class ChatView {
  constructor(options = {}) {
    this.welcomeTitle = options.welcomeTitle ?? "TESSARIVOLTA";
    this.welcomeText = options.welcomeText ?? DEFAULT_WELCOME_TEXT;
    this.messages = [];
    this.openText = null;
    this.openThinking = null;
    this.pinnedToBottom = true;
    this.lastScrollTop = 0;
    this.savedScrollTop = null;
    this.dirtyText = new Set();
    this.dirtyThinking = new Set();
    this.thinkingPainted = new WeakMap();
    this.streamPaintFlip = false;
    this.streamFrame = null;
    this.liveTimer = null;
    this.contextTokens = null;
    this.contextLimit = 0;
    this.running = false;
    this.onSend = null;
    this.onStop = null;
    this.onQueueReorder = null;
    this.onQueuePromote = null;
    this.onQueueRemove = null;

    this.node = el("section", "chat");
    this.transcript = el("div", "transcript");
    this.welcome = welcomeBlock(this.welcomeTitle, this.welcomeText);
    this.transcript.append(this.welcome);
    const jump = el("div", "jump-stack");
    this.jumpTop = button("jump-top", "Scroll to the first message", makeIcon("up", 16));
    this.jumpLatest = button("jump-latest", "Scroll to the last message", makeIcon("down", 16));
    this.jumpTop.hidden = true;
    this.jumpLatest.hidden = true;
    jump.append(this.jumpTop, this.jumpLatest);
    this.node.append(this.transcript, jump);
    this.composer = new Composer(this, options);
    this.bindScrolling();
  }

  // ---- composer facade -----------------------------------------------------------------------------------
  setRunning(on) {
    this.running = on;
    this.composer.setRunning(on);
  }
  setStopping(on) {
    this.composer.setStopping(on);
  }
  setAuthGate(locked) {
    this.composer.setAuthGate(locked);
  }
  restoreDraft(text, attachments) {
    this.composer.restoreDraft(text, attachments);
  }
  focusInput() {
    this.composer.focusInput();
  }
  mountControls(node) {
    this.composer.mountControls(node);
  }
  setQueue(list) {
    this.composer.setQueue(list);
  }
  setContextTokens(tokens, model) {
    this.contextTokens = tokens;
    this.contextLimit = contextSizeOf(model);
    this.composer.drawContext(this.contextTokens, this.contextLimit);
  }
  setContextLimit(model) {
    this.contextLimit = contextSizeOf(model);
    this.composer.drawContext(this.contextTokens, this.contextLimit);
  }

  // ---- messages ------------------------------------------------------------------------------------------
  appendMessage(msg, before) {
    this.welcome.remove();
    if (before) {
      this.messages.splice(this.messages.indexOf(before), 0, msg);
      this.transcript.insertBefore(renderMessage(this, msg), before.el);
    } else {
      this.messages.push(msg);
      this.transcript.append(renderMessage(this, msg));
    }
    return msg;
  }

  addUser(text, attachments) {
    const msg = { role: "user", text, segments: [] };
    if (attachments && attachments.length) msg.attachments = attachments;
    this.appendMessage(msg);
    this.pinnedToBottom = true;
    this.scrollToEnd(true);
    return msg;
  }

  addAssistant() {
    const msg = {
      role: "assistant",
      text: "",
      segments: [],
      streaming: true,
      startedMs: Date.now(),
      groups: new Map(),
      folded: false,
    };
    this.openText = null;
    this.openThinking = null;
    this.appendMessage(msg);
    this.refreshActivity(msg);
    this.scrollToEnd(false);
    return msg;
  }

  addNotice(notice) {
    const msg = { role: "system", text: notice.title, notice, segments: [] };
    this.appendMessage(msg);
    this.pinnedToBottom = true;
    this.scrollToEnd(true);
    return msg.el;
  }

  dismissAuthNotice() {
    this.messages = this.messages.filter((m) => {
      if (m.notice && m.notice.kind === "auth") {
        m.el.remove();
        return false;
      }
      return true;
    });
    if (!this.messages.length) this.transcript.append(this.welcome);
  }

  messagesSnapshot() {
    return this.messages;
  }

  snapshotForStorage() {
    return snapshotMessages(this.messages);
  }

  restore(records) {
    this.discardPaint();
    this.stopClock();
    this.openText = null;
    this.openThinking = null;
    this.messages = [];
    this.transcript.replaceChildren();
    for (const record of records || []) this.appendMessage(migrate(record));
    if (!this.messages.length) this.transcript.append(this.welcome);
    this.pinnedToBottom = true;
    this.scrollToEnd(true);
  }

  // The assistant message that events write into: the last one while it streams, else a new one.
  current() {
    const last = this.messages[this.messages.length - 1];
    if (last && last.role === "assistant" && last.streaming) return last;
    return this.addAssistant();
  }

  // ---- segments ------------------------------------------------------------------------------------------
  appendSegment(msg, seg) {
    msg.segments.push(seg);
    renderSegment(this, msg, seg);
    this.scrollToEnd(false);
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
    const seg = { kind: "thinking", text: "", startedMs: Date.now() };
    this.appendSegment(msg, seg);
    this.thinkingPainted.set(seg, 0);
    this.openThinking = seg;
    return seg;
  }

  closeThinking() {
    const seg = this.openThinking;
    if (!seg) return;
    if (seg.endedMs === undefined) seg.endedMs = Date.now();
    this.openThinking = null;
    if (this.dirtyThinking.has(seg)) this.paintThinking(seg);
    refreshThinking(seg, Date.now());
    if (seg.el) seg.el.open = false;
  }

  closeGroups(msg) {
    for (const group of msg.groups.values()) {
      group.closed = true;
      refreshGroup(group);
    }
  }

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
    renderSegment(this, msg, tool, group);
    refreshGroup(group);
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
  handleEvent(event) {
    const kind = event.kind;
    if (kind === "console_line") return;
    const last = this.messages[this.messages.length - 1];
    if (kind !== "reconnecting" && last && last.role === "assistant") delete last.reconnect;
    const chunk = kind === "assistant_chunk" || kind === "reasoning_chunk";
    if (!chunk) this.flushPaint();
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
        msg.reconnect = { attempt: event.attempt, waitMs, reason: event.reason, untilMs: Date.now() + waitMs };
        break;
      }
      case "tool_call":
        this.onToolCall(event);
        break;
      case "tool_result":
        this.onToolResult(event);
        break;
      case "subagent_start": {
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
        break;
      }
      case "subagent_end": {
        const seg = this.findSubagent(this.current(), event.id);
        if (seg) {
          seg.status = event.ok ? "ok" : "error";
          seg.summary = event.summary ?? "";
          seg.toolCalls = event.tool_calls ?? 0;
          seg.toolsUsed = Array.isArray(event.tools_used) ? event.tools_used : [];
          refreshSubagent(seg);
        }
        break;
      }
      case "notice":
        this.appendSegment(this.current(), { kind: "note", text: event.text ?? "" });
        break;
      case "context_tokens":
        this.setContextTokens(event.tokens, event.model);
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
    if (chunk) {
      this.schedulePaint();
      return;
    }
    const tail = this.messages[this.messages.length - 1];
    if (this.pinnedToBottom && tail && tail.role === "assistant" && tail.streaming) this.refreshActivity(tail);
    this.scrollToEnd(false);
  }

  onAnswerChunk(event) {
    const msg = this.current();
    const text = event.text ?? "";
    if (event.parent_id != null) {
      const sub = this.findSubagent(msg, event.parent_id);
      if (sub) {
        sub.text = (sub.text || "") + text;
        refreshSubagentLive(sub);
        return;
      }
    }
    msg.text += text;
    const seg = this.takeText(msg);
    seg.text += text;
    this.dirtyText.add(seg);
  }

  onReasoningChunk(event) {
    const msg = this.current();
    const seg = this.takeThinking(msg);
    const before = seg.text.length;
    const text = event.text ?? "";
    seg.text += text;
    if (seg.bodyEl && this.thinkingPainted.get(seg) === before) {
      seg.bodyEl.append(document.createTextNode(text));
      this.thinkingPainted.set(seg, seg.text.length);
    } else this.dirtyThinking.add(seg);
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
        refreshSubagent(sub);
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
    refreshTool(tool);
    for (const group of msg.groups.values()) {
      if (group.items.includes(tool)) refreshGroup(group);
    }
    if (event.ok && tool.name === "take_screenshot" && tool.detail !== undefined) this.addScreenshot(msg, tool);
  }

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
    const last = this.messages[this.messages.length - 1];
    const streaming = last && last.role === "assistant" && last.streaming ? last : null;
    this.appendMessage(msg, streaming);
  }

  onError(event) {
    const msg = this.current();
    const line = "**Error:** " + (event.message ?? "");
    msg.text += (msg.text ? "\n\n" : "") + line;
    const seg = this.takeText(msg);
    seg.text += (seg.text ? "\n\n" : "") + line;
    this.paintText(seg);
    this.endRun(msg, "interrupted");
  }

  endRun(msg, word, summary) {
    msg.streaming = false;
    this.closeThinking();
    this.closeGroups(msg);
    this.settle(msg, word);
    if (summary !== undefined) this.appendSummary(msg, summary);
    this.finish(msg);
  }

  settle(msg, word) {
    for (const seg of msg.segments) {
      if (seg.kind === "group") {
        for (const tool of seg.items) {
          if (tool.status === "running") {
            tool.status = "ok";
            if (!tool.summary) tool.summary = word;
            refreshTool(tool);
          }
        }
        refreshGroup(seg);
      } else if (seg.kind === "subagent" && seg.status === "running") {
        seg.status = "ok";
        if (!seg.summary) seg.summary = word;
        refreshSubagent(seg);
      }
    }
  }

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
    if (msg.endedMs === undefined) msg.endedMs = Date.now();
    delete msg.reconnect;
    if (msg.activityEl) msg.activityEl.remove();
    msg.activityEl = null;
    this.stopClock();
    if (!foldWork(msg)) addFooter(msg);
    if (this.openText && msg.segments.includes(this.openText)) this.openText = null;
    this.setRunning(false);
    this.scrollToEnd(false);
  }
}

Object.assign(ChatView.prototype, paintMethods, scrollMethods);
