// The scrolling of a chat's transcript: the pin to the bottom, the wheel rules, the jump buttons, and the
// position kept while the chat is hidden.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";

// The transcript counts as scrolled to the bottom within this many pixels.
export const pinTolerancePx = 8;

export class ScrollTracker {
  constructor(transcript) {
    this.transcript = transcript;
    this.pinnedToBottom = true;
    this.lastScrollTop = 0;
    this.savedScrollTop = null;
    this.node = el("div", "jump-stack");
    this.jumpTop = button("jump-top", "Scroll to the first message", makeIcon("up", 16));
    this.jumpLatest = button("jump-latest", "Scroll to the last message", makeIcon("down", 16));
    this.jumpTop.hidden = true;
    this.jumpLatest.hidden = true;
    this.node.append(this.jumpTop, this.jumpLatest);
    this.bind();
  }

  atBottom() {
    const t = this.transcript;
    return t.scrollHeight - t.scrollTop - t.clientHeight <= pinTolerancePx;
  }

  scrollToEnd(force) {
    if (!force && !this.pinnedToBottom) {
      this.refreshJumps();
      return;
    }
    if (!this.transcript.isConnected) return;
    const t = this.transcript;
    const target = t.scrollHeight - t.clientHeight;
    if (Math.abs(t.scrollTop - target) > 1) t.scrollTop = target;
    this.lastScrollTop = t.scrollTop;
    this.refreshJumps();
  }

  refreshJumps() {
    const t = this.transcript;
    const overflow = t.scrollHeight - t.clientHeight > 40;
    this.jumpTop.hidden = !(overflow && t.scrollTop >= 80);
    this.jumpLatest.hidden = !(overflow && !this.pinnedToBottom);
  }

  bind() {
    const t = this.transcript;
    t.addEventListener("scroll", () => {
      if (this.atBottom()) this.pinnedToBottom = true;
      else if (t.scrollTop < this.lastScrollTop - 1) this.pinnedToBottom = false;
      this.lastScrollTop = t.scrollTop;
      this.refreshJumps();
    });
    t.addEventListener(
      "wheel",
      (e) => {
        if (e.deltaY < 0) this.pinnedToBottom = false;
        const inner = e.target instanceof Element ? e.target.closest(".thinking-body, .tool-body") : null;
        if (inner && inner.scrollHeight - inner.clientHeight > 1) {
          e.preventDefault();
          t.scrollTop += e.deltaY;
        }
        if (e.deltaY > 0 && this.atBottom()) this.pinnedToBottom = true;
      },
      { passive: false },
    );
    this.jumpTop.addEventListener("click", () => {
      this.pinnedToBottom = false;
      t.scrollTop = 0;
      this.lastScrollTop = 0;
      this.refreshJumps();
    });
    this.jumpLatest.addEventListener("click", () => {
      this.pinnedToBottom = true;
      this.scrollToEnd(true);
    });
  }

  save() {
    this.savedScrollTop = this.transcript.scrollTop;
  }

  resume() {
    const saved = this.savedScrollTop;
    this.savedScrollTop = null;
    if (this.pinnedToBottom) {
      this.scrollToEnd(true);
      return;
    }
    if (saved !== null) {
      this.transcript.scrollTop = saved;
      this.lastScrollTop = this.transcript.scrollTop;
      if (this.atBottom()) this.pinnedToBottom = true;
    }
    this.refreshJumps();
  }
}
