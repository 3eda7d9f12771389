// Browser tabs of the side panel: the bar (history buttons, address field, open externally, design mode, status
// with pause and stop), the stage with the in-page frame and the agent's decorations, and how a tab loads a
// page: in the core's native pane when it opens, else in the frame; project files inline when the preview
// server's address is unknown. Methods of SidePanel.
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";
import { normalizeBrowserUrl, pathLabel, pathUnder, servedUrl, urlLabel } from "./panel_rules.js";

const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-modals allow-downloads";
// Project documents shown inline never share the page's origin: they cannot reach the page or the core.
const INLINE_SANDBOX = "allow-scripts allow-forms allow-popups allow-modals allow-downloads";
const BLOCKED_HINT = "If this page stays blank, the site blocks embedding - open it in your browser instead.";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function barButton(role, icon, title) {
  return button(`browser-btn browser-${role}`, title, makeIcon(icon, 15));
}

export const browserTabMethods = {
  buildBrowserTab(tab) {
    tab.history = [];
    tab.historyIndex = -1;
    tab.pagePath = "";
    tab.native = false;
    tab.nativeUrl = "";
    tab.el = el("div", "pw-pane pw-browser");
    const bar = el("div", "browser-bar");
    tab.backBtn = barButton("back", "chevron", "Back");
    tab.backBtn.firstChild.classList.add("flip-x");
    tab.forwardBtn = barButton("forward", "chevron", "Forward");
    const reload = barButton("reload", "refresh", "Reload");
    tab.urlInput = el("input", "browser-url");
    tab.urlInput.placeholder = "Enter a URL, e.g. localhost:5173";
    tab.urlInput.spellcheck = false;
    const go = barButton("go", "send", "Go");
    const external = barButton("external", "up", "Open in your browser");
    external.firstChild.classList.add("flip-ne");
    tab.designBtn = barButton("design", "edit", "Design mode: pick an element to ask AI to change");
    tab.status = el("span", "browser-status");
    tab.pauseBtn = barButton("pause", "pause", "Pause the AI and take the page");
    tab.stopBtn = barButton("stop", "stop", "Stop the AI run");
    bar.append(tab.backBtn, tab.forwardBtn, reload, tab.urlInput, go, external, tab.designBtn, tab.status, tab.pauseBtn, tab.stopBtn);

    tab.stage = el("div", "browser-stage");
    tab.frame = el("iframe", "browser-frame");
    tab.frame.setAttribute("sandbox", FRAME_SANDBOX);
    tab.frame.referrerPolicy = "no-referrer";
    tab.glow = el("div", "cu-glow");
    tab.cursor = el("div", "cu-cursor");
    tab.cursor.append(makeIcon("pointer", 18));
    tab.shield = el("div", "cu-shield");
    tab.pauseBar = el("div", "cu-pause");
    const resume = button("cu-resume", "Let the AI continue", makeIcon("play", 12), el("span", null, "Resume"));
    tab.pauseBar.append(el("span", null, "You have control"), resume);
    for (const part of [tab.shield, tab.pauseBar]) part.hidden = true;
    this.buildDesignParts(tab);
    tab.stage.append(tab.frame, tab.glow, tab.cursor, tab.shield, tab.designBox, tab.designChip, tab.pauseBar);

    tab.hint = el("div", "browser-hint");
    tab.hintText = el("span", "browser-hint-text");
    tab.hintOpen = button("btn secondary browser-hint-open", null, "Open in your browser");
    tab.hint.append(tab.hintText, tab.hintOpen);
    tab.hint.hidden = true;
    tab.el.append(bar, tab.stage, tab.hint);
    this.paintControl(tab);

    tab.backBtn.addEventListener("click", () => this.goBack(tab));
    tab.forwardBtn.addEventListener("click", () => this.goForward(tab));
    reload.addEventListener("click", () => this.reload(tab));
    tab.urlInput.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      this.navigate(tab, tab.urlInput.value);
    });
    go.addEventListener("click", () => this.navigate(tab, tab.urlInput.value));
    const openOutside = () => {
      const url = this.currentUrl(tab);
      if (url && this.onOpenExternal) this.onOpenExternal(url);
    };
    external.addEventListener("click", openOutside);
    tab.hintOpen.addEventListener("click", openOutside);
    tab.designBtn.addEventListener("click", () => this.setDesign(tab, !tab.design));
    tab.pauseBtn.addEventListener("click", () => {
      if (this.paused) this.resumeControl();
      else this.pauseForUser(false);
    });
    tab.stopBtn.addEventListener("click", () => {
      if (this.onStop) this.onStop("");
    });
    tab.shield.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.pauseForUser(true);
    });
    resume.addEventListener("click", () => this.resumeControl());
    tab.frame.addEventListener("load", () => {
      if (tab.design) this.attachFrameDesign(tab);
    });
    new ResizeObserver(() => this.requestPlacement()).observe(tab.stage);
    this.refreshHistoryButtons(tab);
  },

  forgetBrowserTab(tab) {
    this.stopDesignPoll(tab);
    this.detachFrameDesign(tab);
    if (this.designModalTab === tab) this.hideDesignForm();
  },

  currentUrl(tab) {
    if (tab.native) return tab.nativeUrl || tab.urlInput.value;
    return tab.historyIndex >= 0 ? tab.history[tab.historyIndex] : "";
  },

  labelWithUrl(tab, url) {
    const text = urlLabel(url);
    if (text !== null) this.setLabel(tab, text, url);
  },

  labelProjectPage(tab, path) {
    tab.pagePath = path;
    this.setLabel(tab, pathLabel(path), path);
  },

  refreshHistoryButtons(tab) {
    if (tab.native) {
      tab.backBtn.disabled = false;
      tab.forwardBtn.disabled = false;
      return;
    }
    tab.backBtn.disabled = tab.historyIndex <= 0;
    tab.forwardBtn.disabled = tab.historyIndex >= tab.history.length - 1;
  },

  // Resolves at the frame's next load or after 7 s.
  armFrameWait(tab) {
    return new Promise((resolve) => {
      const done = () => {
        tab.frame.removeEventListener("load", done);
        clearTimeout(timer);
        resolve();
      };
      const timer = setTimeout(done, 7000);
      tab.frame.addEventListener("load", done);
    });
  },

  async navigate(tab, text) {
    const url = normalizeBrowserUrl(text);
    if (!url) return;
    await this.loadUrl(tab, url);
    tab.history = tab.history.slice(0, tab.historyIndex + 1);
    tab.history.push(url);
    tab.historyIndex = tab.history.length - 1;
    this.refreshHistoryButtons(tab);
  },

  async loadUrl(tab, url) {
    tab.urlInput.value = url;
    tab.pagePath = "";
    tab.hint.hidden = true;
    const r = this.paneRect(tab);
    const navBefore = this.nativeUrl;
    try {
      await commands.paneBrowserOpen(url, r.x, r.y, r.width, r.height);
      tab.native = true;
      tab.nativeUrl = this.nativeUrl !== navBefore && this.nativeUrl ? this.nativeUrl : url;
      this.nativeUrl = tab.nativeUrl;
      this.nativeShown = true;
      if (this.paneHeld) this.hideNative();
      this.emptyFrame(tab);
    } catch (err) {
      commands.debugLog("native browser view failed: " + errorText(err));
      tab.native = false;
      tab.hintText.textContent = BLOCKED_HINT;
      tab.hint.hidden = false;
      try {
        tab.frame.removeAttribute("srcdoc");
        tab.frame.setAttribute("sandbox", FRAME_SANDBOX);
        tab.frame.src = url;
      } catch {
        // the frame refused the address
      }
    }
    this.labelWithUrl(tab, url);
    this.syncPaneSurface();
    this.refreshHistoryButtons(tab);
    this.designFollowsPage(tab);
  },

  // Design mode of the active tab moves with its page between the frame and the pane.
  designFollowsPage(tab) {
    if (tab.design && this.activeRecord() === tab) this.syncActiveDesign();
  },

  // The frame shows nothing while the tab's page is in the native pane.
  emptyFrame(tab) {
    tab.frame.setAttribute("sandbox", FRAME_SANDBOX);
    tab.frame.removeAttribute("srcdoc");
    tab.frame.setAttribute("src", "about:blank");
  },

  goBack(tab) {
    if (tab.native) commands.paneBrowserHistory("back").catch(() => {});
    else this.stepHistory(tab, -1);
  },

  goForward(tab) {
    if (tab.native) commands.paneBrowserHistory("forward").catch(() => {});
    else this.stepHistory(tab, 1);
  },

  reload(tab) {
    if (tab.native) commands.paneBrowserHistory("reload").catch(() => {});
    else if (this.currentUrl(tab)) tab.frame.src = this.currentUrl(tab);
  },

  stepHistory(tab, by) {
    const index = tab.historyIndex + by;
    if (index < 0 || index >= tab.history.length) return;
    tab.historyIndex = index;
    this.loadUrl(tab, tab.history[index]);
    this.refreshHistoryButtons(tab);
  },

  // A navigation of the pane's page, as the core reports it.
  onPaneNav(url) {
    if (!url) return;
    this.nativeUrl = url;
    const active = this.activeRecord();
    let tab = null;
    if (active && active.kind === "browser" && (active.native || !active.pagePath)) tab = active;
    else tab = this.browserTabs().find((t) => t.native) || null;
    if (!tab) return;
    const moved = !tab.native;
    tab.native = true;
    tab.nativeUrl = url;
    tab.urlInput.value = url;
    const path = pathUnder(this.previewBaseUrl, url);
    if (path) this.labelProjectPage(tab, path);
    else {
      tab.pagePath = "";
      this.labelWithUrl(tab, url);
    }
    this.refreshHistoryButtons(tab);
    if (moved) this.designFollowsPage(tab);
  },

  // The preview server's address, asked until it is known.
  async previewOrigin() {
    if (this.previewBaseUrl) return this.previewBaseUrl;
    try {
      const url = await commands.previewServerUrl();
      if (typeof url === "string" && url) this.previewBaseUrl = url;
    } catch {
      // asked again next time
    }
    return this.previewBaseUrl;
  },

  async waitForNativeLoad(tab) {
    const end = Date.now() + 10000;
    while (Date.now() < end && tab.native) {
      try {
        const state = await commands.paneBrowserState();
        if (state && state.ready === true) return;
      } catch {
        return;
      }
      await sleep(120);
    }
  },

  waitForLoad(tab) {
    return this.armFrameWait(tab);
  },

  paintDelay(ms = 220) {
    return sleep(ms);
  },

  // A project file in the tab: served by the preview server when its address is known, else inline.
  async showProjectPage(tab, path) {
    const text = await commands.readFilePreview(path);
    const base = await this.previewOrigin();
    if (base && !path.startsWith("/")) {
      await this.navigate(tab, servedUrl(base, path));
      if (tab.native) await this.waitForNativeLoad(tab);
      await this.paintDelay();
      this.labelProjectPage(tab, path);
      this.refreshHistoryButtons(tab);
      return;
    }
    const loaded = this.armFrameWait(tab);
    this.hideNative();
    tab.native = false;
    this.syncPaneSurface();
    this.designFollowsPage(tab);
    tab.frame.removeAttribute("src");
    tab.frame.setAttribute("sandbox", INLINE_SANDBOX);
    tab.frame.srcdoc = typeof text === "string" ? text : String(text ?? "");
    tab.urlInput.value = path;
    tab.hint.hidden = true;
    this.labelProjectPage(tab, path);
    await loaded;
    await this.paintDelay();
  },
};
