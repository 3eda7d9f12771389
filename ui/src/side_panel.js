// SidePanel: the right-hand column. A resizable panel whose tab bar holds side chats (SideChatTab, second
// conversations on the same project, never saved) and browser tabs (BrowserTab, each with its own design mode).
// The panel creates and holds its parts: the tabs, the one controller of the core's native pane laid over the
// active browser tab (PaneController), the design request form (DesignForm) and the agent's browser requests
// (BrowserBridge). It reports to the page through its "on" callbacks.
import { commands } from "./core.js";
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";
import { clampWidth, parseStoredWidth, uniqueLabel } from "./panel_rules.js";
import { SideChatTab } from "./side_chat_tab.js";
import { BrowserTab } from "./browser_tab.js";
import { PaneController } from "./pane_controller.js";
import { DesignForm } from "./design_form.js";
import { BrowserBridge } from "./browser_bridge.js";

const WIDTH_KEY = "tessarivolta.panel.width";
const ignore = () => {};

export class SidePanel {
  constructor() {
    this.opened = false;
    this.records = [];
    this.activeId = null;
    this.modelLabelText = "";
    this.width = 0;
    this.dragging = false;
    this.dragStartX = 0;
    this.dragStartWidth = 0;
    this.onSend = null;
    this.onStop = null;
    this.onClose = null;
    this.onOpenExternal = null;
    this.onDesignRequest = null;
    this.previewBaseUrl = "";
    this.pane = new PaneController(this);
    this.designForm = new DesignForm(this);
    this.bridge = new BrowserBridge(this);

    this.build();
    this.installResize();
    const stored = parseStoredWidth(readStored());
    this.width = stored > 0 ? this.clamp(stored) : 0;
    this.applyWidth();
    document.addEventListener("click", (e) => {
      if (!this.addWrap.contains(e.target)) this.hideAddMenu();
    });
    document.addEventListener("keydown", (e) => {
      if (e.key === "Escape") this.hideAddMenu();
    });
    this.pane.install();
    this.createTab("sidechat");
    this.createTab("browser");
    this.activate(this.records[0].id);
    this.close();
    this.bridge.install();
  }

  build() {
    this.node = el("aside", "preview-window");
    const bar = el("div", "pw-tabs");
    this.tabList = el("div", "pw-tablist");
    this.addWrap = el("div", "pw-add-wrap");
    this.addBtn = button("pw-add", "Add a tab", makeIcon("plus", 15));
    this.addMenu = el("div", "pw-add-menu hidden");
    const row = (kind, icon, text) => {
      const b = button("pw-add-item", null, makeIcon(icon, 14), el("span", null, text));
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        this.hideAddMenu();
        const record = this.createTab(kind);
        this.activate(record.id, true);
        this.open();
      });
      return b;
    };
    this.addMenu.append(row("sidechat", "chat", "Side chat"), row("browser", "eye", "Browser"));
    this.addBtn.addEventListener("click", () => this.addMenu.classList.toggle("hidden"));
    this.addWrap.append(this.addBtn, this.addMenu);
    const closeBtn = button("pw-close", "Close panel", makeIcon("x", 15));
    closeBtn.addEventListener("click", () => {
      this.close();
      if (this.onClose) this.onClose();
    });
    bar.append(this.tabList, this.addWrap, closeBtn);
    this.content = el("div", "pw-content");
    this.resizer = el("div", "pw-resize");
    this.resizer.title = "Drag to resize";
    this.node.append(this.resizer, bar, this.content);
  }

  hideAddMenu() {
    this.addMenu.classList.add("hidden");
  }

  // ---- width ---------------------------------------------------------------------------------------------
  ceiling() {
    const parent = this.node.parentElement;
    if (!parent) return window.innerWidth;
    let room = parent.getBoundingClientRect().width;
    for (const child of parent.children) {
      if (child === this.node) continue;
      const style = getComputedStyle(child);
      if (style.display === "none" || style.flexShrink !== "0") continue;
      room -= child.getBoundingClientRect().width;
    }
    return Math.max(0, Math.round(room));
  }

  clamp(wanted) {
    return clampWidth(wanted, this.ceiling());
  }

  applyWidth() {
    if (this.width > 0) this.node.style.setProperty("--pw-width", this.width + "px");
    else this.node.style.removeProperty("--pw-width");
  }

  storeWidth() {
    try {
      if (this.width > 0) localStorage.setItem(WIDTH_KEY, String(this.width));
      else localStorage.removeItem(WIDTH_KEY);
    } catch {
      // storage unavailable
    }
  }

  refitWidth() {
    if (this.width <= 0) return;
    const fitted = this.clamp(this.width);
    if (fitted === this.width) return;
    this.width = fitted;
    this.applyWidth();
    this.storeWidth();
  }

  installResize() {
    const end = () => {
      if (!this.dragging) return;
      this.dragging = false;
      this.node.classList.remove("resizing");
      this.storeWidth();
    };
    this.resizer.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      this.dragging = true;
      this.dragStartX = e.clientX;
      this.dragStartWidth = this.node.getBoundingClientRect().width;
      this.node.classList.add("resizing");
    });
    window.addEventListener("pointermove", (e) => {
      if (!this.dragging) return;
      this.width = this.clamp(this.dragStartWidth + (this.dragStartX - e.clientX));
      this.applyWidth();
    });
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    window.addEventListener("blur", end);
    this.resizer.addEventListener("dblclick", () => {
      this.width = 0;
      this.applyWidth();
      this.storeWidth();
    });
    window.addEventListener("resize", () => this.refitWidth());
  }

  // ---- tabs ----------------------------------------------------------------------------------------------
  record(id) {
    return this.records.find((r) => r.id === id) || null;
  }

  activeRecord() {
    return this.record(this.activeId);
  }

  browserTabs() {
    return this.records.filter((r) => r.kind === "browser");
  }

  setLabel(record, text, tooltip) {
    record.labelEl.textContent = text;
    record.button.title = tooltip ?? text;
  }

  createTab(kind) {
    const taken = this.records.map((r) => r.labelEl.textContent);
    const base = kind === "sidechat" ? "Side chat" : "New tab";
    const record = kind === "sidechat" ? new SideChatTab(this) : new BrowserTab(this);
    if (kind === "browser") this.pane.paint(record);
    record.button = el("div", "pw-tab");
    record.labelEl = el("span", "pw-tab-label");
    const close = button("pw-tab-x", "Close tab", makeIcon("x", 12));
    record.button.append(makeIcon(kind === "sidechat" ? "chat" : "eye", 13), record.labelEl, close);
    this.setLabel(record, uniqueLabel(base, taken));
    record.button.addEventListener("click", () => this.activate(record.id, true));
    close.addEventListener("click", (e) => {
      e.stopPropagation();
      this.removeTab(record.id);
    });
    this.records.push(record);
    this.tabList.append(record.button);
    this.content.append(record.el);
    this.activate(record.id);
    return record;
  }

  removeTab(id) {
    const record = this.record(id);
    if (!record) return;
    const index = this.records.indexOf(record);
    this.records.splice(index, 1);
    record.dispose();
    this.designForm.forget(record);
    record.button.remove();
    record.el.remove();
    if (this.activeId !== id) return;
    const next = this.records[index] || this.records[index - 1];
    if (next) {
      this.activate(next.id, true);
      return;
    }
    this.activeId = null;
    this.close();
    if (this.onClose) this.onClose();
  }

  activate(id, focus = false) {
    const record = this.record(id);
    if (!record) return;
    this.activeId = id;
    for (const r of this.records) {
      r.el.hidden = r !== record;
      r.button.classList.toggle("active", r === record);
    }
    this.pane.sync();
    this.syncActiveDesign();
    if (record.kind === "browser" && this.pane.paused) this.pane.paint(record);
    record.button.scrollIntoView({ block: "nearest", inline: "nearest" });
    if (focus) record.focus();
  }

  // ---- open and close ------------------------------------------------------------------------------------
  open(kind, focus = true) {
    if (kind) {
      const last = [...this.records].reverse().find((r) => r.kind === kind) || this.createTab(kind);
      this.activate(last.id, focus);
    } else if (this.activeId) this.activate(this.activeId, focus);
    this.opened = true;
    this.refitWidth();
    this.node.classList.add("open");
    this.pane.sync();
    this.syncActiveDesign();
  }

  close() {
    this.opened = false;
    this.hideAddMenu();
    this.node.classList.remove("open");
    if (this.pane.showing() || this.pane.driving) this.pane.pauseForUser(false);
    for (const tab of this.browserTabs()) tab.design.stopPoll();
    this.pane.hide();
    this.syncActiveDesign();
  }

  toggle() {
    if (this.opened) this.close();
    else this.open();
  }

  isOpen() {
    return this.opened;
  }

  // ---- browser tabs -------------------------------------------------------------------------------------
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
  }

  // A navigation of the pane's page, as the core reports it: the active browser tab when its page is in the
  // pane or it shows no project page, else the first tab whose page is in the pane, follows it.
  onPaneNav(url) {
    if (!url) return;
    this.pane.reportedAt(url);
    const active = this.activeRecord();
    let tab = null;
    if (active && active.kind === "browser" && (active.native || !active.pagePath)) tab = active;
    else tab = this.browserTabs().find((t) => t.native) || null;
    if (tab) tab.followPane(url, this.previewBaseUrl);
  }

  // The pane's design script is on exactly while the active tab is a browser tab in design mode whose page is
  // in the pane; only that tab polls, and only while the panel is open and no form is open.
  syncActiveDesign() {
    const active = this.activeRecord();
    for (const tab of this.browserTabs()) if (tab !== active) tab.design.stopPoll();
    const on = !!(active && active.kind === "browser" && active.design.on && active.native);
    commands.paneDesignSet(on).catch(ignore);
    if (on && this.opened && !this.designForm.isOpen()) active.design.startPoll();
  }

  // ---- side chats ----------------------------------------------------------------------------------------
  sideChat(sessionId) {
    return this.records.find((r) => r.kind === "sidechat" && r.sessionId === sessionId) || null;
  }

  setModelLabel(text) {
    this.modelLabelText = text;
    for (const r of this.records) if (r.kind === "sidechat") r.setModelLabel(text);
  }

  // Every run's events pass here first; a side chat's are its own.
  handleEvent(sessionId, event) {
    const kind = event && event.kind;
    if (kind === "completed" || kind === "cancelled" || kind === "error") this.pane.runEnded();
    const record = this.sideChat(sessionId);
    if (!record) return false;
    record.handleEvent(event);
    return true;
  }

  failRun(sessionId, message) {
    const record = this.sideChat(sessionId);
    if (record) record.failRun(message);
  }

  resumeControl() {
    return this.pane.resumeControl();
  }
}

function readStored() {
  try {
    return localStorage.getItem(WIDTH_KEY);
  } catch {
    return null;
  }
}
