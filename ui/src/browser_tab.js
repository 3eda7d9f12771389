// One browser tab of the side panel: its bar (history buttons, address field, open externally, design mode,
// status with pause and stop), its stage with the in-page frame and the agent's decorations, its history and
// where its page is (the core's native pane or the frame; project files inline when the preview server's
// address is unknown). The tab owns its record and its design mode; the panel that holds it gives it the pane.
import { commands } from "./core.js";
import { button, el, newId } from "./dom.js";
import { makeIcon } from "./icons.js";
import { TabDesign } from "./design_mode.js";
import { normalizeBrowserUrl, pathLabel, pathUnder, servedUrl, urlLabel } from "./panel_rules.js";

const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-modals allow-downloads";
// Project documents shown inline never share the page's origin: they cannot reach the page or the core.
const INLINE_SANDBOX = "allow-scripts allow-forms allow-popups allow-modals allow-downloads";
const BLOCKED_HINT = "If this page stays blank, the site blocks embedding - open it in your browser instead.";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ignore = () => {};

function barButton(role, icon, title) {
  return button(`browser-btn browser-${role}`, title, makeIcon(icon, 15));
}

export class BrowserTab {
  constructor(panel) {
    this.panel = panel;
    this.id = newId();
    this.kind = "browser";
    // The tab's button and its label in the panel's tab bar, which builds them.
    this.button = null;
    this.labelEl = null;
    this.closed = false;
    this.history = [];
    this.historyIndex = -1;
    this.pagePath = "";
    this.native = false;
    this.nativeUrl = "";
    this.still = null;
    this.build();
    this.design = new TabDesign(this, panel);
    this.stage.append(this.frame, this.glow, this.cursor, this.shield, this.design.box, this.design.chip, this.pauseBar);
    this.wire();
    this.refreshHistoryButtons();
  }

  build() {
    this.el = el("div", "pw-pane pw-browser");
    const bar = el("div", "browser-bar");
    this.backBtn = barButton("back", "chevron", "Back");
    this.backBtn.firstChild.classList.add("flip-x");
    this.forwardBtn = barButton("forward", "chevron", "Forward");
    this.reloadBtn = barButton("reload", "refresh", "Reload");
    this.urlInput = el("input", "browser-url");
    this.urlInput.placeholder = "Enter a URL, e.g. localhost:5173";
    this.urlInput.spellcheck = false;
    this.goBtn = barButton("go", "send", "Go");
    this.externalBtn = barButton("external", "up", "Open in your browser");
    this.externalBtn.firstChild.classList.add("flip-ne");
    this.designBtn = barButton("design", "edit", "Design mode: pick an element to ask AI to change");
    this.status = el("span", "browser-status");
    this.pauseBtn = barButton("pause", "pause", "Pause the AI and take the page");
    this.stopBtn = barButton("stop", "stop", "Stop the AI run");
    bar.append(this.backBtn, this.forwardBtn, this.reloadBtn, this.urlInput, this.goBtn, this.externalBtn, this.designBtn,
      this.status, this.pauseBtn, this.stopBtn);

    this.stage = el("div", "browser-stage");
    this.frame = el("iframe", "browser-frame");
    this.frame.setAttribute("sandbox", FRAME_SANDBOX);
    this.frame.referrerPolicy = "no-referrer";
    this.glow = el("div", "cu-glow");
    this.cursor = el("div", "cu-cursor");
    this.cursor.append(makeIcon("pointer", 18));
    this.shield = el("div", "cu-shield");
    this.pauseBar = el("div", "cu-pause");
    this.resumeBtn = button("cu-resume", "Let the AI continue", makeIcon("play", 12), el("span", null, "Resume"));
    this.pauseBar.append(el("span", null, "You have control"), this.resumeBtn);
    for (const part of [this.shield, this.pauseBar]) part.hidden = true;

    this.hint = el("div", "browser-hint");
    this.hintText = el("span", "browser-hint-text");
    this.hintOpen = button("btn secondary browser-hint-open", null, "Open in your browser");
    this.hint.append(this.hintText, this.hintOpen);
    this.hint.hidden = true;
    this.el.append(bar, this.stage, this.hint);
  }

  wire() {
    const pane = this.panel.pane;
    this.backBtn.addEventListener("click", () => this.goBack());
    this.forwardBtn.addEventListener("click", () => this.goForward());
    this.reloadBtn.addEventListener("click", () => this.reload());
    this.urlInput.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      this.navigate(this.urlInput.value);
    });
    this.goBtn.addEventListener("click", () => this.navigate(this.urlInput.value));
    const openOutside = () => {
      const url = this.currentUrl();
      if (url && this.panel.onOpenExternal) this.panel.onOpenExternal(url);
    };
    this.externalBtn.addEventListener("click", openOutside);
    this.hintOpen.addEventListener("click", openOutside);
    this.designBtn.addEventListener("click", () => this.design.set(!this.design.on));
    this.pauseBtn.addEventListener("click", () => {
      if (pane.paused) pane.resumeControl();
      else pane.pauseForUser(false);
    });
    this.stopBtn.addEventListener("click", () => {
      if (this.panel.onStop) this.panel.onStop("");
    });
    this.shield.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      e.stopPropagation();
      pane.pauseForUser(true);
    });
    this.resumeBtn.addEventListener("click", () => pane.resumeControl());
    this.frame.addEventListener("load", () => {
      if (this.design.on) this.design.attachFrame();
    });
    this.stageWatch = new ResizeObserver(() => pane.requestPlacement());
    this.stageWatch.observe(this.stage);
  }

  // The tab goes away: its design mode and its watch of the stage with it; a form being prepared for it never
  // opens and a wait for its page ends.
  dispose() {
    this.closed = true;
    this.stageWatch.disconnect();
    this.design.dispose();
  }

  isActive() {
    return this.panel.activeRecord() === this;
  }

  focus() {
    this.urlInput.focus();
  }

  // The stage's rectangle in the window's page pixels.
  stageRect() {
    const r = this.stage.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }

  currentUrl() {
    if (this.native) return this.nativeUrl || this.urlInput.value;
    return this.historyIndex >= 0 ? this.history[this.historyIndex] : "";
  }

  labelWithUrl(url) {
    const text = urlLabel(url);
    if (text !== null) this.panel.setLabel(this, text, url);
  }

  // The tab no longer shows a project page.
  leaveProjectPage() {
    this.pagePath = "";
  }

  labelProjectPage(path) {
    this.pagePath = path;
    this.panel.setLabel(this, pathLabel(path), path);
  }

  refreshHistoryButtons() {
    if (this.native) {
      this.backBtn.disabled = false;
      this.forwardBtn.disabled = false;
      return;
    }
    this.backBtn.disabled = this.historyIndex <= 0;
    this.forwardBtn.disabled = this.historyIndex >= this.history.length - 1;
  }

  // A still picture of the pane's page over the stage (the pane's place, less the resize strip), while a
  // dialog hides the pane; "" takes it away.
  showStill(src) {
    if (!src) {
      if (this.still) this.still.remove();
      this.still = null;
      return;
    }
    if (!this.still) {
      this.still = el("img", "browser-still");
      this.still.alt = "";
      this.frame.after(this.still);
    }
    this.still.src = src;
  }

  // The agent's look for its state on this tab: glow, shield, cursor, pause bar, status and the pause button.
  // Glow and cursor stay laid out, so that they fade.
  paintControl(driving, paused, cursor) {
    this.glow.classList.toggle("on", driving && !paused);
    this.shield.hidden = !(driving && !paused);
    this.cursor.classList.toggle("on", cursor);
    this.pauseBar.hidden = !paused;
    this.pauseBtn.replaceChildren(makeIcon(paused ? "play" : "pause", 15));
    this.pauseBtn.title = paused ? "Resume the AI in the pane" : "Pause the AI and take the page";
    const status = paused ? "Paused" : driving ? "Using browser" : "";
    this.status.textContent = status;
    this.status.hidden = !status;
    this.pauseBtn.hidden = !status;
    this.stopBtn.hidden = !status;
  }

  // The agent's pointer moves to a point of the frame's viewport; a click adds a ripple.
  async pointTo(x, y, ripple) {
    const f = this.frame.getBoundingClientRect();
    const s = this.stage.getBoundingClientRect();
    const wasShown = this.cursor.classList.contains("on");
    this.cursor.classList.add("on");
    this.cursor.classList.toggle("jump", !wasShown);
    this.cursor.style.transform = `translate(${Math.round(f.left - s.left + x)}px, ${Math.round(f.top - s.top + y)}px)`;
    await sleep(wasShown ? 260 : 40);
    if (ripple) {
      const ring = document.createElement("span");
      ring.className = "cu-ripple";
      this.cursor.append(ring);
      setTimeout(() => ring.remove(), 560);
    }
  }

  // ---- loading -------------------------------------------------------------------------------------------
  // Resolves at the frame's next load or after 7 s.
  armFrameWait() {
    return new Promise((resolve) => {
      const done = () => {
        this.frame.removeEventListener("load", done);
        clearTimeout(timer);
        resolve();
      };
      const timer = setTimeout(done, 7000);
      this.frame.addEventListener("load", done);
    });
  }

  waitForLoad() {
    return this.armFrameWait();
  }

  async waitForNativeLoad() {
    const end = Date.now() + 10000;
    while (Date.now() < end && this.native && !this.closed) {
      try {
        const state = await commands.paneBrowserState();
        if (state && state.ready === true) return;
      } catch {
        return;
      }
      await sleep(120);
    }
  }

  paintDelay(ms = 220) {
    return sleep(ms);
  }

  async navigate(text) {
    const url = normalizeBrowserUrl(text);
    if (!url) return;
    await this.loadUrl(url);
    this.history = this.history.slice(0, this.historyIndex + 1);
    this.history.push(url);
    this.historyIndex = this.history.length - 1;
    this.refreshHistoryButtons();
  }

  async loadUrl(url) {
    const pane = this.panel.pane;
    this.urlInput.value = url;
    this.pagePath = "";
    this.hint.hidden = true;
    const opened = await pane.open(url, this.stageRect());
    if (opened !== null) {
      this.native = true;
      this.nativeUrl = opened;
      this.emptyFrame();
    } else {
      this.native = false;
      this.hintText.textContent = BLOCKED_HINT;
      this.hint.hidden = false;
      try {
        this.frame.removeAttribute("srcdoc");
        this.frame.setAttribute("sandbox", FRAME_SANDBOX);
        this.frame.src = url;
      } catch {
        // the frame refused the address
      }
    }
    this.labelWithUrl(url);
    pane.sync();
    this.refreshHistoryButtons();
    this.designFollowsPage();
  }

  // Design mode of the active tab moves with its page between the frame and the pane.
  designFollowsPage() {
    if (this.design.on && this.isActive()) this.panel.syncActiveDesign();
  }

  // The frame shows nothing while the tab's page is in the native pane.
  emptyFrame() {
    this.frame.setAttribute("sandbox", FRAME_SANDBOX);
    this.frame.removeAttribute("srcdoc");
    this.frame.setAttribute("src", "about:blank");
  }

  goBack() {
    if (this.native) commands.paneBrowserHistory("back").catch(ignore);
    else this.stepHistory(-1);
  }

  goForward() {
    if (this.native) commands.paneBrowserHistory("forward").catch(ignore);
    else this.stepHistory(1);
  }

  reload() {
    if (this.native) commands.paneBrowserHistory("reload").catch(ignore);
    else if (this.currentUrl()) this.frame.src = this.currentUrl();
  }

  stepHistory(by) {
    const index = this.historyIndex + by;
    if (index < 0 || index >= this.history.length) return;
    this.historyIndex = index;
    this.loadUrl(this.history[index]);
    this.refreshHistoryButtons();
  }

  // The pane's page moved to `url` (a navigation report that chose this tab).
  followPane(url, previewBase) {
    const moved = !this.native;
    this.native = true;
    this.nativeUrl = url;
    this.urlInput.value = url;
    const path = pathUnder(previewBase, url);
    if (path) this.labelProjectPage(path);
    else {
      this.pagePath = "";
      this.labelWithUrl(url);
    }
    this.refreshHistoryButtons();
    if (moved) this.designFollowsPage();
  }

  // A project file in the tab: served by the preview server when its address is known, else inline.
  async showProjectPage(path) {
    const text = await commands.readFilePreview(path);
    const base = await this.panel.previewOrigin();
    if (base && !path.startsWith("/")) {
      await this.navigate(servedUrl(base, path));
      if (this.native) await this.waitForNativeLoad();
      await this.paintDelay();
      this.labelProjectPage(path);
      this.refreshHistoryButtons();
      return;
    }
    const loaded = this.armFrameWait();
    this.panel.pane.hide();
    this.native = false;
    this.panel.pane.sync();
    this.designFollowsPage();
    this.frame.removeAttribute("src");
    this.frame.setAttribute("sandbox", INLINE_SANDBOX);
    this.frame.srcdoc = typeof text === "string" ? text : String(text ?? "");
    this.urlInput.value = path;
    this.hint.hidden = true;
    this.labelProjectPage(path);
    await loaded;
    await this.paintDelay();
  }

  // The document in the frame, or null when the page may not script it.
  frameDocument() {
    try {
      return this.frame.contentDocument || null;
    } catch {
      return null;
    }
  }
}
