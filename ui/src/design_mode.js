// Design mode of one browser tab, owned by the tab: the user points at elements of the tab's page and picks one,
// or several with shift. Frame pages are watched by the page itself, which draws the hover box, the chip and
// numbered marks on the stage; pages in the native pane run the core's design script, which the panel
// switches (`syncActiveDesign`) and this tab polls while it is the active one. Picks go to the panel's design
// form.
import { commands } from "./core.js";
import { el, errorText } from "./dom.js";
import { showToast } from "./widgets.js";
import { designPickOf } from "./page_actions.js";
import { cutText } from "./panel_rules.js";

const ignore = () => {};
const OFF_TITLE = "Design mode: pick an element to ask AI to change";
const ON_TITLE = "Design mode is on: click an element, shift+click to select several";

export class TabDesign {
  constructor(tab, panel) {
    this.tab = tab;
    this.panel = panel;
    this.on = false;
    this.hover = null;
    this.timer = null;
    this.polling = false;
    this.picks = [];
    this.marks = [];
    this.cleanup = null;
    this.box = el("div", "design-box");
    this.chip = el("div", "design-chip");
    this.box.hidden = true;
    this.chip.hidden = true;
  }

  async set(on) {
    const tab = this.tab;
    if (on && !tab.native && !tab.frameDocument()) {
      showToast("This page cannot be inspected. Open a project page, or load the site in the pane.", true);
      return;
    }
    this.on = on;
    tab.designBtn.classList.toggle("active", on);
    tab.designBtn.title = on ? ON_TITLE : OFF_TITLE;
    if (!on) {
      this.detachFrame();
      this.picks = [];
      this.stopPoll();
      this.hover = null;
      this.paint();
      commands.paneDesignSet(false).catch(ignore);
      return;
    }
    showToast("Design mode: hover an element and click it, or shift+click to select several.");
    if (!tab.native) {
      this.attachFrame();
      return;
    }
    try {
      await commands.paneDesignSet(true);
    } catch (err) {
      showToast("Design mode could not start: " + errorText(err), true);
      this.set(false);
      return;
    }
    this.startPoll();
  }

  dispose() {
    this.stopPoll();
    this.detachFrame();
  }

  // The box, the chip and the marks, for the time a picture of the stage is taken.
  decorations() {
    return [this.box, this.chip, ...this.marks];
  }

  // ---- frame pages ---------------------------------------------------------------------------------------
  detachFrame() {
    if (this.cleanup) this.cleanup();
    this.cleanup = null;
  }

  attachFrame() {
    this.detachFrame();
    const doc = this.tab.frameDocument();
    if (!doc) return;
    const isElement = (t) => t && t.nodeType === 1;
    const onMove = (e) => {
      if (!this.on || !isElement(e.target)) return;
      this.hover = { element: e.target, pick: designPickOf(e.target) };
      this.paint();
    };
    const onClick = (e) => {
      if (!this.on || !isElement(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      const element = e.target;
      const at = this.picks.findIndex((p) => p.element === element);
      this.hover = { element, pick: designPickOf(element) };
      if (e.shiftKey) {
        if (at >= 0) this.picks.splice(at, 1);
        else this.picks.push({ element, pick: designPickOf(element) });
        this.paint();
        return;
      }
      const picks = at >= 0 ? this.picks.map((p) => designPickOf(p.element)) : [designPickOf(element)];
      this.picks = [];
      this.paint();
      this.panel.designForm.open(this.tab, picks);
    };
    doc.addEventListener("mousemove", onMove, true);
    doc.addEventListener("click", onClick, true);
    this.cleanup = () => {
      doc.removeEventListener("mousemove", onMove, true);
      doc.removeEventListener("click", onClick, true);
    };
  }

  // The box over the hovered element, the chip with its selector and markup, numbered marks over the picks.
  paint() {
    const { frame, stage } = this.tab;
    const f = frame.getBoundingClientRect();
    const s = stage.getBoundingClientRect();
    const dx = f.left - s.left;
    const dy = f.top - s.top;
    const place = (node, p) => {
      node.style.left = dx + p.x + "px";
      node.style.top = dy + p.y + "px";
      node.style.width = p.width + "px";
      node.style.height = p.height + "px";
    };
    this.picks.forEach((p, i) => {
      let mark = this.marks[i];
      if (!mark) {
        mark = el("div", "design-box design-mark");
        this.marks.push(mark);
        stage.append(mark);
      }
      mark.dataset.n = String(i + 1);
      place(mark, p.pick);
      mark.hidden = !this.on;
    });
    for (const mark of this.marks.slice(this.picks.length)) mark.hidden = true;
    if (!this.on || !this.hover || !this.box.isConnected) {
      this.box.hidden = true;
      this.chip.hidden = true;
      for (const mark of this.marks) mark.hidden = true;
      return;
    }
    const p = this.hover.pick;
    place(this.box, p);
    this.box.hidden = false;
    this.chip.textContent = p.selector + "\n" + cutText(p.html, 260, "...");
    this.chip.hidden = false;
    const stageWidth = s.width;
    const chipWidth = Math.min(this.chip.getBoundingClientRect().width || 320, Math.max(200, stageWidth - 16));
    const boxLeft = dx + p.x;
    const boxTop = dy + p.y;
    this.chip.style.left = Math.min(Math.max(8, boxLeft), Math.max(8, stageWidth - chipWidth - 8)) + "px";
    if (boxTop > 110) {
      this.chip.style.top = "";
      this.chip.style.bottom = Math.max(8, s.height - boxTop + 8) + "px";
    } else {
      this.chip.style.bottom = "";
      this.chip.style.top = Math.max(8, boxTop + p.height + 10) + "px";
    }
  }

  // ---- native pages --------------------------------------------------------------------------------------
  wanted() {
    return this.on && this.tab.native && this.tab.isActive() && this.panel.opened;
  }

  startPoll() {
    this.stopPoll();
    this.timer = setTimeout(() => this.poll(), 120);
  }

  stopPoll() {
    clearTimeout(this.timer);
    this.timer = null;
  }

  // One poll at a time: a poll due while another awaits its answer is left to that one, which schedules the next.
  // Polling goes on while the pictures for a form are taken (picks that come meanwhile are dropped) and pauses
  // while the form is open.
  async poll() {
    this.timer = null;
    const form = this.panel.designForm;
    if (this.polling || !this.wanted() || form.isOpen()) return;
    this.polling = true;
    try {
      const report = await commands.paneDesignPoll();
      const picked = report && Array.isArray(report.picked) ? report.picked : null;
      if (this.on && picked && picked.length) {
        this.hover = { element: null, pick: picked[picked.length - 1] };
        form.open(this.tab, picked);
      }
    } catch (err) {
      commands.debugLog("design poll skipped: " + errorText(err));
    } finally {
      this.polling = false;
    }
    if (this.wanted() && !form.isOpen() && this.timer === null) this.timer = setTimeout(() => this.poll(), 140);
  }
}
