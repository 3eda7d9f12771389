// Design mode of a browser tab: the user points at elements of the tab's page and picks one, or several with
// shift. Frame pages are watched by the page itself, which draws the hover box, the chip and numbered marks on
// the stage; pages in the native pane run the core's design script, which the page switches and polls. Methods
// of SidePanel.
import { commands } from "./core.js";
import { el, errorText } from "./dom.js";
import { showToast } from "./widgets.js";
import { designPickOf } from "./page_actions.js";
import { cutText } from "./panel_rules.js";

const ignore = () => {};
const OFF_TITLE = "Design mode: pick an element to ask AI to change";
const ON_TITLE = "Design mode is on: click an element, shift+click to select several";

export const designMethods = {
  buildDesignParts(tab) {
    tab.design = false;
    tab.designHover = null;
    tab.designTimer = null;
    tab.designPolling = false;
    tab.designPicks = [];
    tab.designMarks = [];
    tab.designCleanup = null;
    tab.designBox = el("div", "design-box");
    tab.designChip = el("div", "design-chip");
    tab.designBox.hidden = true;
    tab.designChip.hidden = true;
  },

  frameScriptable(tab) {
    try {
      return !!tab.frame.contentDocument;
    } catch {
      return false;
    }
  },

  async setDesign(tab, on) {
    if (on && !tab.native && !this.frameScriptable(tab)) {
      showToast("This page cannot be inspected. Open a project page, or load the site in the pane.", true);
      return;
    }
    tab.design = on;
    tab.designBtn.classList.toggle("active", on);
    tab.designBtn.title = on ? ON_TITLE : OFF_TITLE;
    if (!on) {
      this.detachFrameDesign(tab);
      tab.designPicks = [];
      this.stopDesignPoll(tab);
      tab.designHover = null;
      this.paintFrameDesign(tab);
      commands.paneDesignSet(false).catch(ignore);
      return;
    }
    showToast("Design mode: hover an element and click it, or shift+click to select several.");
    if (!tab.native) {
      this.attachFrameDesign(tab);
      return;
    }
    try {
      await commands.paneDesignSet(true);
    } catch (err) {
      showToast("Design mode could not start: " + errorText(err), true);
      this.setDesign(tab, false);
      return;
    }
    this.startDesignPoll(tab);
  },

  // ---- frame pages ---------------------------------------------------------------------------------------
  detachFrameDesign(tab) {
    if (tab.designCleanup) tab.designCleanup();
    tab.designCleanup = null;
  },

  attachFrameDesign(tab) {
    this.detachFrameDesign(tab);
    let doc = null;
    try {
      doc = tab.frame.contentDocument;
    } catch {
      doc = null;
    }
    if (!doc) return;
    const isElement = (t) => t && t.nodeType === 1;
    const onMove = (e) => {
      if (!tab.design || !isElement(e.target)) return;
      tab.designHover = { element: e.target, pick: designPickOf(e.target) };
      this.paintFrameDesign(tab);
    };
    const onClick = (e) => {
      if (!tab.design || !isElement(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      const element = e.target;
      const at = tab.designPicks.findIndex((p) => p.element === element);
      tab.designHover = { element, pick: designPickOf(element) };
      if (e.shiftKey) {
        if (at >= 0) tab.designPicks.splice(at, 1);
        else tab.designPicks.push({ element, pick: designPickOf(element) });
        this.paintFrameDesign(tab);
        return;
      }
      const picks = at >= 0 ? tab.designPicks.map((p) => designPickOf(p.element)) : [designPickOf(element)];
      tab.designPicks = [];
      this.paintFrameDesign(tab);
      this.openDesignForm(tab, picks);
    };
    doc.addEventListener("mousemove", onMove, true);
    doc.addEventListener("click", onClick, true);
    tab.designCleanup = () => {
      doc.removeEventListener("mousemove", onMove, true);
      doc.removeEventListener("click", onClick, true);
    };
  },

  // The box over the hovered element, the chip with its selector and markup, numbered marks over the picks.
  paintFrameDesign(tab) {
    const f = tab.frame.getBoundingClientRect();
    const s = tab.stage.getBoundingClientRect();
    const dx = f.left - s.left;
    const dy = f.top - s.top;
    const place = (node, p) => {
      node.style.left = dx + p.x + "px";
      node.style.top = dy + p.y + "px";
      node.style.width = p.width + "px";
      node.style.height = p.height + "px";
    };
    tab.designPicks.forEach((p, i) => {
      let mark = tab.designMarks[i];
      if (!mark) {
        mark = el("div", "design-box design-mark");
        tab.designMarks.push(mark);
        tab.stage.append(mark);
      }
      mark.dataset.n = String(i + 1);
      place(mark, p.pick);
      mark.hidden = !tab.design;
    });
    for (const mark of tab.designMarks.slice(tab.designPicks.length)) mark.hidden = true;
    if (!tab.design || !tab.designHover || !tab.designBox.isConnected) {
      tab.designBox.hidden = true;
      tab.designChip.hidden = true;
      for (const mark of tab.designMarks) mark.hidden = true;
      return;
    }
    const p = tab.designHover.pick;
    place(tab.designBox, p);
    tab.designBox.hidden = false;
    tab.designChip.textContent = p.selector + "\n" + cutText(p.html, 260, "...");
    tab.designChip.hidden = false;
    const stageWidth = s.width;
    const chipWidth = Math.min(tab.designChip.getBoundingClientRect().width || 320, Math.max(200, stageWidth - 16));
    const boxLeft = dx + p.x;
    const boxTop = dy + p.y;
    tab.designChip.style.left = Math.min(Math.max(8, boxLeft), Math.max(8, stageWidth - chipWidth - 8)) + "px";
    if (boxTop > 110) {
      tab.designChip.style.top = "";
      tab.designChip.style.bottom = Math.max(8, s.height - boxTop + 8) + "px";
    } else {
      tab.designChip.style.bottom = "";
      tab.designChip.style.top = Math.max(8, boxTop + p.height + 10) + "px";
    }
  },

  // ---- native pages --------------------------------------------------------------------------------------
  designWanted(tab) {
    return tab.design && tab.native && this.activeId === tab.id && this.opened;
  },

  startDesignPoll(tab) {
    this.stopDesignPoll(tab);
    tab.designTimer = setTimeout(() => this.pollDesign(tab), 120);
  },

  stopDesignPoll(tab) {
    clearTimeout(tab.designTimer);
    tab.designTimer = null;
  },

  // One poll at a time: a poll due while another awaits its answer is left to that one, which schedules the next.
  // Polling goes on while the pictures for a form are taken (picks that come meanwhile are dropped) and pauses
  // while the form is open.
  async pollDesign(tab) {
    tab.designTimer = null;
    if (tab.designPolling || !this.designWanted(tab) || this.designModalTab !== null) return;
    tab.designPolling = true;
    try {
      const report = await commands.paneDesignPoll();
      const picked = report && Array.isArray(report.picked) ? report.picked : null;
      if (tab.design && picked && picked.length) {
        tab.designHover = { element: null, pick: picked[picked.length - 1] };
        this.openDesignForm(tab, picked);
      }
    } catch (err) {
      commands.debugLog("design poll skipped: " + errorText(err));
    } finally {
      tab.designPolling = false;
    }
    if (this.designWanted(tab) && this.designModalTab === null && tab.designTimer === null) {
      tab.designTimer = setTimeout(() => this.pollDesign(tab), 140);
    }
  },

  syncActiveDesign() {
    const active = this.activeRecord();
    for (const tab of this.browserTabs()) if (tab !== active) this.stopDesignPoll(tab);
    const on = !!(active && active.kind === "browser" && active.design && active.native);
    commands.paneDesignSet(on).catch(ignore);
    if (on && this.opened && this.designModalTab === null) this.startDesignPoll(active);
  },
};
