// The core's one native browser pane over the active browser tab: where it shows and when it hides (page
// dialogs, the lightbox, continuous resizing), the agent's "driving" look, and the hand-over of the browser
// between the agent and the user. Methods of SidePanel.
import { commands } from "./core.js";
import { makeIcon } from "./icons.js";

const ignore = () => {};

export const paneMethods = {
  initPaneFields() {
    this.nativeShown = false;
    this.nativeUrl = null;
    this.nativeObscured = false;
    this.paneHeld = false;
    this.boundsFrame = null;
    this.paneSettleTimer = null;
    this.paneSizedMs = 0;
    this.driving = false;
    this.driveTimer = null;
    this.paused = false;
    this.pauseTimer = null;
    this.previewBaseUrl = "";
  },

  installPaneWatchers() {
    window.addEventListener("resize", () => this.requestPlacement());
    const observer = new MutationObserver((batch) => {
      const touched = batch.some((m) => m.target === document.body || m.target.parentElement === document.body);
      if (!touched) return;
      // Overlays kept built are hidden by the class "hidden" or by the attribute.
      const obscured = !!document.querySelector(".modal-overlay:not(.hidden):not([hidden]), .image-lightbox");
      if (obscured === this.nativeObscured) return;
      this.nativeObscured = obscured;
      this.syncPaneSurface();
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "hidden"] });
  },

  // The stage's rectangle in the window's page pixels.
  paneRect(tab) {
    const r = tab.stage.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  },

  syncPaneSurface() {
    const tab = this.activeRecord();
    const may =
      tab && tab.kind === "browser" && tab.native && this.opened && !this.nativeObscured && !this.paneHeld;
    if (!may) {
      this.hideNative();
      return;
    }
    if (tab.nativeUrl && tab.nativeUrl !== this.nativeUrl) {
      this.nativeUrl = tab.nativeUrl;
      commands.paneBrowserNavigate(tab.nativeUrl).catch(ignore);
    }
    if (!this.nativeShown) {
      this.nativeShown = true;
      commands.paneBrowserVisible(true).catch(ignore);
    }
    // The pane leaves the stage's leftmost 8 px, the panel's resize strip, uncovered.
    const r = this.paneRect(tab);
    commands.paneBrowserBounds(r.x + 8, r.y, Math.max(r.width - 8, 1), r.height).catch(ignore);
  },

  // The pane is up over the active tab, or only hidden for the moment by a resize hold.
  paneShowing() {
    const tab = this.activeRecord();
    return this.nativeShown || (this.paneHeld && !!tab && tab.kind === "browser" && tab.native);
  },

  hideNative() {
    if (!this.nativeShown) return;
    this.nativeShown = false;
    commands.paneBrowserVisible(false).catch(ignore);
  },

  // Layout changes place the pane once per animation frame; changes that keep coming hide it until they stop.
  requestPlacement() {
    if (this.boundsFrame !== null) return;
    this.boundsFrame = requestAnimationFrame((now) => {
      this.boundsFrame = null;
      const previous = this.paneSizedMs;
      this.paneSizedMs = now;
      if (previous && now - previous < 150) this.holdPane();
      else this.syncPaneSurface();
    });
  },

  holdPane() {
    this.paneHeld = true;
    this.node.classList.add("pane-resizing");
    this.hideNative();
    clearTimeout(this.paneSettleTimer);
    this.paneSettleTimer = setTimeout(() => {
      this.paneHeld = false;
      this.node.classList.remove("pane-resizing");
      this.syncPaneSurface();
    }, 180);
  },

  // ---- driving look --------------------------------------------------------------------------------------
  beginDriving() {
    clearTimeout(this.driveTimer);
    this.driveTimer = null;
    this.driving = true;
    for (const tab of this.browserTabs()) this.paintControl(tab, true);
  },

  endDrivingSoon() {
    clearTimeout(this.driveTimer);
    this.driveTimer = setTimeout(() => {
      this.driveTimer = null;
      this.driving = false;
      for (const tab of this.browserTabs()) this.paintControl(tab, false);
    }, 1500);
  },

  // One tab's look for the agent's state: glow, shield, cursor, pause bar, status and the pause button. The
  // driving look shows the agent's cursor while the agent drives, also when the user has control; taking control
  // hides it. Glow and cursor stay laid out, so that they fade.
  paintControl(tab, cursor = this.driving && !this.paused) {
    const on = this.driving;
    tab.glow.classList.toggle("on", on && !this.paused);
    tab.shield.hidden = !(on && !this.paused);
    tab.cursor.classList.toggle("on", cursor);
    tab.pauseBar.hidden = !this.paused;
    tab.pauseBtn.replaceChildren(makeIcon(this.paused ? "play" : "pause", 15));
    tab.pauseBtn.title = this.paused ? "Resume the AI in the pane" : "Pause the AI and take the page";
    const status = this.paused ? "Paused" : on ? "Using browser" : "";
    tab.status.textContent = status;
    tab.status.hidden = !status;
    tab.pauseBtn.hidden = !status;
    tab.stopBtn.hidden = !status;
  },

  // ---- hand-over -----------------------------------------------------------------------------------------
  pauseForUser(automatic) {
    this.paused = true;
    clearTimeout(this.pauseTimer);
    this.pauseTimer = automatic ? setTimeout(() => this.resumeControl(), 8000) : null;
    commands.paneBrowserPaused(true).catch(ignore);
    commands.paneBrowserOverlay(false).catch(ignore);
    for (const tab of this.browserTabs()) this.paintControl(tab);
  },

  resumeControl() {
    clearTimeout(this.pauseTimer);
    this.pauseTimer = null;
    this.paused = false;
    commands.paneBrowserPaused(false).catch(ignore);
    for (const tab of this.browserTabs()) this.paintControl(tab);
  },
};
