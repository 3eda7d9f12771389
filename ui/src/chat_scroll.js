// The chat's scrolling: the pin to the bottom, the wheel rules, the jump buttons, and the position kept while
// the chat is hidden. Methods of ChatView, kept here by concern.
import { pinTolerancePx } from "./catalog.js";

export const scrollMethods = {
  atBottom() {
    const t = this.transcript;
    return t.scrollHeight - t.scrollTop - t.clientHeight <= pinTolerancePx;
  },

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
  },

  refreshJumps() {
    const t = this.transcript;
    const overflow = t.scrollHeight - t.clientHeight > 40;
    this.jumpTop.hidden = !(overflow && t.scrollTop >= 80);
    this.jumpLatest.hidden = !(overflow && !this.pinnedToBottom);
  },

  bindScrolling() {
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
  },

  saveScroll() {
    this.savedScrollTop = this.transcript.scrollTop;
  },

  resumeScroll() {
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
  },
};
