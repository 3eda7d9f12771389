// The one controller of the core's native browser pane, held by the side panel: where the pane shows over the
// active browser tab and when it hides (page dialogs, the lightbox, continuous resizing), the agent's
// "driving" look, and the hand-over of the browser between the agent and the user. Whether the user has the
// browser ("paused") is the core's: the controller asks the core to change it and shows what the core answers.
import { commands } from "./core.js";
import { errorText } from "./dom.js";

const ignore = () => {};
const DRIVE_LINGER_MS = 1500;
const AUTO_RESUME_MS = 8000;
// Room the pane leaves between itself and a part of the page it makes way for.
const LAYER_GAP = 6;

// The stage's rectangle less the bands of the page's own layers over it: the pane is a native view over the
// page, so whatever the page shows over the stage (the pause bar, a toast) would lie under it. A layer in the
// upper half of the stage pushes the pane's top below it, one in the lower half its bottom above it.
export function roomBesideLayers(stage, layers) {
  let top = stage.y;
  let bottom = stage.y + stage.height;
  const middle = stage.y + stage.height / 2;
  for (const r of layers) {
    const across = r.x < stage.x + stage.width && r.x + r.width > stage.x;
    const within = r.y < bottom && r.y + r.height > top;
    if (!across || !within || r.width <= 0 || r.height <= 0) continue;
    if (r.y + r.height / 2 < middle) top = Math.max(top, r.y + r.height + LAYER_GAP);
    else bottom = Math.min(bottom, r.y - LAYER_GAP);
  }
  return { x: stage.x, y: top, width: stage.width, height: Math.max(bottom - top, 1) };
}

function rectOf(node) {
  const r = node.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export class PaneController {
  constructor(panel) {
    this.panel = panel;
    this.shown = false;
    this.url = null;
    this.obscured = false;
    this.held = false;
    this.placedFrameMs = null;
    this.settleTimer = null;
    this.sizedMs = 0;
    this.driving = false;
    this.driveTimer = null;
    this.paused = false;
    this.pauseTimer = null;
    this.pauseAsked = 0;
    this.layerKey = "";
  }

  install() {
    window.addEventListener("resize", () => this.requestPlacement());
    const observer = new MutationObserver((batch) => {
      const touched = batch.some((m) => m.target === document.body || m.target.parentElement === document.body);
      if (!touched) return;
      // Overlays kept built are hidden by the class "hidden" or by the attribute.
      const obscured = !!document.querySelector(".modal-overlay:not(.hidden):not([hidden]), .image-lightbox");
      // A toast that takes another's place may be of another size: the toasts' places count, not their number.
      const layers = this.toastRects().map((r) => [r.x, r.y, r.width, r.height].join()).join(" ");
      if (obscured === this.obscured && layers === this.layerKey) return;
      this.obscured = obscured;
      this.layerKey = layers;
      this.sync();
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "hidden"] });
  }

  // The active tab when it is a browser tab whose page is in the pane.
  nativeTab() {
    const tab = this.panel.activeRecord();
    return tab && tab.kind === "browser" && tab.native ? tab : null;
  }

  // Opens (or moves, shows and navigates) the pane at `rect` with `url`; the URL the tab's page is at, or null
  // when the pane could not open. A navigation report that came during the open names the page.
  async open(url, rect) {
    const before = this.url;
    try {
      await commands.paneBrowserOpen(url, rect.x, rect.y, rect.width, rect.height);
    } catch (err) {
      commands.debugLog("native browser view failed: " + errorText(err));
      return null;
    }
    const at = this.url !== before && this.url ? this.url : url;
    this.url = at;
    this.shown = true;
    if (this.held) this.hide();
    return at;
  }

  // The core reported the pane's page at `url`.
  reportedAt(url) {
    this.url = url;
  }

  sync() {
    const tab = this.nativeTab();
    if (!tab || !this.panel.opened || this.obscured || this.held) {
      this.hide();
      return;
    }
    if (tab.nativeUrl && tab.nativeUrl !== this.url) {
      this.url = tab.nativeUrl;
      commands.paneBrowserNavigate(tab.nativeUrl).catch(ignore);
    }
    if (!this.shown) {
      this.shown = true;
      commands.paneBrowserVisible(true).catch(ignore);
    }
    // The pane leaves the stage's leftmost 8 px, the panel's resize strip, uncovered, and makes room for the
    // pause bar and a toast.
    const r = roomBesideLayers(tab.stageRect(), this.layersOver(tab));
    commands.paneBrowserBounds(r.x + 8, r.y, Math.max(r.width - 8, 1), r.height).catch(ignore);
  }

  layersOver(tab) {
    const layers = this.toastRects();
    if (!tab.pauseBar.hidden) layers.push(rectOf(tab.pauseBar));
    return layers;
  }

  toastRects() {
    return [...document.querySelectorAll(".app-toast")].map(rectOf);
  }

  // A run ended: the agent's pointer goes, in the stage and in the pane.
  runEnded() {
    clearTimeout(this.driveTimer);
    this.driveTimer = null;
    this.driving = false;
    this.paintAll(false);
    commands.paneBrowserOverlay(false).catch(ignore);
  }

  // The pane is up over the active tab, or only hidden for the moment by a resize hold.
  showing() {
    return this.shown || (this.held && !!this.nativeTab());
  }

  hide() {
    if (!this.shown) return;
    this.shown = false;
    commands.paneBrowserVisible(false).catch(ignore);
  }

  // Layout changes place the pane once per animation frame, in the frame that lays the change out (window
  // resizes and stage size changes are seen while the frame renders), so that the pane's new rectangle goes out
  // with the new layout and not a frame after it; changes that keep coming hide it until they stop.
  requestPlacement() {
    const now = document.timeline.currentTime ?? performance.now();
    if (now === this.placedFrameMs) return;
    this.placedFrameMs = now;
    const previous = this.sizedMs;
    this.sizedMs = now;
    if (previous && now - previous < 150) this.hold();
    else this.sync();
  }

  hold() {
    this.held = true;
    this.panel.node.classList.add("pane-resizing");
    this.hide();
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      this.held = false;
      this.panel.node.classList.remove("pane-resizing");
      this.sync();
    }, 180);
  }

  // ---- driving look --------------------------------------------------------------------------------------
  beginDriving() {
    clearTimeout(this.driveTimer);
    this.driveTimer = null;
    this.driving = true;
    this.paintAll(true);
  }

  endDrivingSoon() {
    clearTimeout(this.driveTimer);
    this.driveTimer = setTimeout(() => {
      this.driveTimer = null;
      this.driving = false;
      this.paintAll(false);
    }, DRIVE_LINGER_MS);
  }

  // The driving look shows the agent's cursor while the agent drives, also when the user has control; taking
  // control hides it.
  paint(tab, cursor = this.driving && !this.paused) {
    tab.paintControl(this.driving, this.paused, cursor);
  }

  paintAll(cursor) {
    for (const tab of this.panel.browserTabs()) this.paint(tab, cursor);
  }

  // ---- hand-over -----------------------------------------------------------------------------------------
  // Asks the core to give the browser to the user (or back to the agent) and shows the core's answer; only the
  // latest question's answer counts. An automatic pause gives the browser back by itself 8 s later.
  async askPaused(wanted, automatic) {
    const asked = ++this.pauseAsked;
    let answer;
    try {
      answer = await commands.paneBrowserPaused(wanted);
    } catch (err) {
      commands.debugLog("the pane's control did not change: " + errorText(err));
      return;
    }
    if (asked !== this.pauseAsked || typeof answer !== "boolean") return;
    clearTimeout(this.pauseTimer);
    this.pauseTimer = answer && automatic ? setTimeout(() => this.resumeControl(), AUTO_RESUME_MS) : null;
    this.paused = answer;
    this.paintAll();
    this.sync();
  }

  pauseForUser(automatic) {
    clearTimeout(this.pauseTimer);
    this.pauseTimer = null;
    const asked = this.askPaused(true, automatic);
    commands.paneBrowserOverlay(false).catch(ignore);
    return asked;
  }

  resumeControl() {
    clearTimeout(this.pauseTimer);
    this.pauseTimer = null;
    return this.askPaused(false, false);
  }
}
