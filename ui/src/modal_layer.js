// The page's one modal layer. Every dialog opens through it and it keeps the open ones in a stack: only the top
// one takes Escape (which goes no further) and a press that both starts and ends on its overlay, outside its
// dialog; the dialogs under it wait untouched. A dialog opened with `escape: false` has no key to close it:
// Escape then closes nothing. An overlay opened is moved to the end of the page body, so the
// order on screen is the stack's order. Each dialog shows and takes away its own elements; the layer only
// routes the keys and presses.
export class ModalLayer {
  constructor(doc = document) {
    this.doc = doc;
    this.stack = [];
    this.pressOutside = false;
    this.releaseOutside = false;
    const onOverlay = (e) => {
      const top = this.top();
      return !!top && e.target === top.overlay;
    };
    doc.addEventListener("keydown", (e) => this.onKey(e), true);
    doc.addEventListener("pointerdown", (e) => {
      this.pressOutside = onOverlay(e);
      this.releaseOutside = false;
    }, true);
    doc.addEventListener("pointerup", (e) => {
      this.releaseOutside = this.pressOutside && onOverlay(e);
    }, true);
    doc.addEventListener("click", (e) => this.onClick(e), true);
  }

  // Puts a dialog on top. `dismiss` is called for Escape (unless `escape` is false) and a press outside while it
  // is on top; the answer's `close()` takes it off the stack (wherever it is by then).
  open(overlay, dismiss, { escape = true } = {}) {
    const entry = { overlay, dismiss, escape };
    this.stack.push(entry);
    this.doc.body.append(overlay);
    this.pressOutside = false;
    this.releaseOutside = false;
    return {
      close: () => {
        const at = this.stack.indexOf(entry);
        if (at >= 0) this.stack.splice(at, 1);
      },
    };
  }

  top() {
    return this.stack.length ? this.stack[this.stack.length - 1] : null;
  }

  get size() {
    return this.stack.length;
  }

  onKey(e) {
    const top = this.top();
    if (!top || !top.escape || e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    top.dismiss();
  }

  onClick(e) {
    const top = this.top();
    const outside = this.pressOutside && this.releaseOutside;
    this.pressOutside = false;
    this.releaseOutside = false;
    if (!top || !outside || e.target !== top.overlay) return;
    top.dismiss();
  }
}

export const modalLayer = new ModalLayer();
