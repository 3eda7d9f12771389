// The chat's streaming paint (markdown repainted at most once per animation frame, every second frame above
// the split size, nothing while scrolled up) and the live activity row with its one-second clock.
// Methods of ChatView, kept here by concern.
import { el } from "./dom.js";
import { paintSplitChars } from "./catalog.js";
import { renderMarkdown } from "./markdown.js";
import { liveLabel, refreshThinking, secondsSince, setLiveWord } from "./transcript_views.js";

export const paintMethods = {
  schedulePaint() {
    if (this.streamFrame !== null || !this.pinnedToBottom) return;
    this.streamFrame = requestAnimationFrame(() => this.paintFrame());
  },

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
    const tail = this.messages[this.messages.length - 1];
    if (tail && tail.role === "assistant" && tail.streaming) this.refreshActivity(tail);
    this.scrollToEnd(false);
    if (this.dirtyText.size || this.dirtyThinking.size) this.schedulePaint();
  },

  paintText(seg) {
    if (seg.el) seg.el.innerHTML = renderMarkdown(seg.text);
    this.dirtyText.delete(seg);
  },

  paintThinking(seg) {
    if (seg.bodyEl) seg.bodyEl.textContent = seg.text;
    this.thinkingPainted.set(seg, seg.text.length);
    this.dirtyThinking.delete(seg);
  },

  paintAll() {
    for (const seg of [...this.dirtyText]) this.paintText(seg);
    for (const seg of [...this.dirtyThinking]) this.paintThinking(seg);
  },

  flushPaint() {
    if (this.streamFrame !== null) cancelAnimationFrame(this.streamFrame);
    this.streamFrame = null;
    this.paintAll();
  },

  discardPaint() {
    if (this.streamFrame !== null) cancelAnimationFrame(this.streamFrame);
    this.streamFrame = null;
    this.dirtyText.clear();
    this.dirtyThinking.clear();
  },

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
  },

  activityText(msg, now) {
    if (msg.reconnect) return `reconnecting in ${Math.max(1, Math.ceil((msg.reconnect.untilMs - now) / 1000))}s`;
    return `${msg.activityPhase} ${secondsSince(msg.activitySinceMs, now)}s`;
  },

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
  },

  startClock() {
    if (this.liveTimer !== null) return;
    this.liveTimer = setInterval(() => this.tick(), 1000);
  },

  stopClock() {
    if (this.liveTimer !== null) clearInterval(this.liveTimer);
    this.liveTimer = null;
  },

  tick() {
    const msg = this.messages[this.messages.length - 1];
    if (!msg || msg.role !== "assistant" || !msg.streaming) {
      this.stopClock();
      return;
    }
    const now = Date.now();
    if (msg.activityEl) setLiveWord(msg.activityEl.firstChild, this.activityText(msg, now));
    const lastSeg = msg.segments[msg.segments.length - 1];
    if (lastSeg && lastSeg.kind === "thinking" && lastSeg.endedMs === undefined) refreshThinking(lastSeg, now);
  },
};
