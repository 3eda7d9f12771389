// How a chat draws its transcript model: it hears every change of the model (as its sink) and updates the
// elements; streamed markdown is repainted at most once per animation frame (every second frame above the
// split size, nothing while scrolled up); the live activity row of a running answer ticks with a one-second
// clock.
import { el } from "./dom.js";
import { renderMarkdown } from "./markdown.js";
import {
  addFooter,
  foldWork,
  liveLabel,
  refreshGroup,
  refreshSegment,
  refreshSubagentLive,
  refreshThinking,
  renderMessage,
  renderSegment,
  secondsSince,
  setLiveWord,
} from "./transcript_views.js";

// Streamed text above this many changed characters is painted every second animation frame.
export const paintSplitChars = 24000;

export class ChatPainter {
  // model: the TranscriptModel drawn; scroll: the transcript's ScrollTracker; transcript: the element the
  // messages go in; welcome: the block shown while there are none.
  constructor(model, scroll, transcript, welcome) {
    this.model = model;
    this.scroll = scroll;
    this.transcript = transcript;
    this.welcome = welcome;
    this.dirtyText = new Set();
    this.dirtyThinking = new Set();
    this.thinkingPainted = new WeakMap();
    this.streamPaintFlip = false;
    this.streamFrame = null;
    this.liveTimer = null;
    this.onRunFinished = null;
    this.transcript.append(this.welcome);
  }

  // ---- changes of the model ------------------------------------------------------------------------------
  messageAdded(msg, before) {
    this.welcome.remove();
    const node = renderMessage(this.scroll, msg);
    if (before) this.transcript.insertBefore(node, before.el);
    else this.transcript.append(node);
  }

  assistantStarted(msg) {
    this.refreshActivity(msg);
    this.scroll.scrollToEnd(false);
  }

  segmentAdded(msg, seg) {
    renderSegment(this.scroll, msg, seg);
    this.scroll.scrollToEnd(false);
    if (seg.kind === "thinking") this.thinkingPainted.set(seg, seg.text.length);
  }

  toolAdded(msg, tool, group) {
    renderSegment(this.scroll, msg, tool, group);
    refreshGroup(group);
  }

  segmentChanged(seg) {
    refreshSegment(seg);
  }

  subagentTextChanged(seg) {
    refreshSubagentLive(seg);
  }

  textStreamed(seg) {
    this.dirtyText.add(seg);
  }

  textWritten(seg) {
    this.paintText(seg);
  }

  // Reasoning is plain text: a chunk that continues what is painted is appended, anything else repainted.
  thinkingStreamed(seg, text, lengthBefore) {
    if (seg.bodyEl && this.thinkingPainted.get(seg) === lengthBefore) {
      seg.bodyEl.append(document.createTextNode(text));
      this.thinkingPainted.set(seg, seg.text.length);
    } else this.dirtyThinking.add(seg);
  }

  thinkingClosed(seg) {
    if (this.dirtyThinking.has(seg)) this.paintThinking(seg);
    refreshThinking(seg, Date.now());
    if (seg.el) seg.el.open = false;
  }

  runFinished(msg) {
    if (msg.activityEl) msg.activityEl.remove();
    msg.activityEl = null;
    this.stopClock();
    if (!foldWork(msg)) addFooter(msg);
    if (this.onRunFinished) this.onRunFinished();
    this.scroll.scrollToEnd(false);
  }

  // ---- whole transcript ----------------------------------------------------------------------------------
  removeMessages(list) {
    for (const msg of list) msg.el.remove();
    this.showWelcomeIfEmpty();
  }

  clear() {
    this.discard();
    this.stopClock();
    this.transcript.replaceChildren();
  }

  showWelcomeIfEmpty() {
    if (!this.model.messages.length) this.transcript.append(this.welcome);
  }

  // ---- streaming paint -----------------------------------------------------------------------------------
  schedule() {
    if (this.streamFrame !== null || !this.scroll.pinnedToBottom) return;
    this.streamFrame = requestAnimationFrame(() => this.paintFrame());
  }

  paintFrame() {
    this.streamFrame = null;
    let dirty = 0;
    for (const seg of this.dirtyText) dirty += seg.text.length;
    if (dirty > paintSplitChars && !this.streamPaintFlip) {
      this.streamPaintFlip = true;
    } else {
      this.streamPaintFlip = false;
      this.paintAll();
    }
    const tail = this.model.streamingTail();
    if (tail) this.refreshActivity(tail);
    this.scroll.scrollToEnd(false);
    if (this.dirtyText.size || this.dirtyThinking.size) this.schedule();
  }

  paintText(seg) {
    if (seg.el) seg.el.innerHTML = renderMarkdown(seg.text);
    this.dirtyText.delete(seg);
  }

  paintThinking(seg) {
    if (seg.bodyEl) seg.bodyEl.textContent = seg.text;
    this.thinkingPainted.set(seg, seg.text.length);
    this.dirtyThinking.delete(seg);
  }

  paintAll() {
    for (const seg of [...this.dirtyText]) this.paintText(seg);
    for (const seg of [...this.dirtyThinking]) this.paintThinking(seg);
  }

  // Paints what waits at once (before any event that is not a chunk).
  flush() {
    if (this.streamFrame !== null) cancelAnimationFrame(this.streamFrame);
    this.streamFrame = null;
    this.paintAll();
  }

  discard() {
    if (this.streamFrame !== null) cancelAnimationFrame(this.streamFrame);
    this.streamFrame = null;
    this.dirtyText.clear();
    this.dirtyThinking.clear();
  }

  // ---- activity row and clock ----------------------------------------------------------------------------
  phaseOf(msg) {
    if (msg.reconnect) return `reconnecting in ${Math.max(1, Math.round(msg.reconnect.waitMs / 1000))}s`;
    const busy = msg.segments.some(
      (s) =>
        (s.kind === "tool" && s.status === "running") ||
        (s.kind === "subagent" && s.status === "running") ||
        (s.kind === "group" && s.items.some((t) => t.status === "running")),
    );
    return busy ? "working on it" : "thinking";
  }

  activityText(msg, now) {
    if (msg.reconnect) return `reconnecting in ${Math.max(1, Math.ceil((msg.reconnect.untilMs - now) / 1000))}s`;
    return `${msg.activityPhase} ${secondsSince(msg.activitySinceMs, now)}s`;
  }

  refreshActivity(msg) {
    if (!msg.streaming || !msg.bodyEl) return;
    const now = Date.now();
    const phase = this.phaseOf(msg);
    if (phase !== msg.activityPhase) {
      msg.activitySinceMs = msg.activityPhase === undefined ? msg.startedMs : now;
      msg.activityPhase = phase;
    }
    if (!msg.activityEl) {
      msg.activityEl = el("div", "assistant-pending");
      msg.activityEl.append(liveLabel(""));
    }
    const label = msg.activityEl.firstChild;
    setLiveWord(label, this.activityText(msg, now));
    const title = msg.reconnect ? msg.reconnect.reason ?? "" : "";
    if (msg.activityEl.title !== title) msg.activityEl.title = title;
    const lastSeg = msg.segments[msg.segments.length - 1];
    msg.activityEl.hidden = !!(lastSeg && lastSeg.kind === "thinking" && lastSeg.endedMs === undefined);
    msg.bodyEl.append(msg.activityEl);
    this.startClock();
  }

  startClock() {
    if (this.liveTimer !== null) return;
    this.liveTimer = setInterval(() => this.tick(), 1000);
  }

  stopClock() {
    if (this.liveTimer !== null) clearInterval(this.liveTimer);
    this.liveTimer = null;
  }

  tick() {
    const msg = this.model.streamingTail();
    if (!msg) {
      this.stopClock();
      return;
    }
    const now = Date.now();
    if (msg.activityEl) setLiveWord(msg.activityEl.firstChild, this.activityText(msg, now));
    const lastSeg = msg.segments[msg.segments.length - 1];
    if (lastSeg && lastSeg.kind === "thinking" && lastSeg.endedMs === undefined) refreshThinking(lastSeg, now);
  }
}
