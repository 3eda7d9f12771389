// SidePanel: the right-hand column. A resizable panel whose tab bar holds side chats (second conversations on
// the same project, never saved) and browser tabs (browser_tabs.js, with the core's native pane laid over the
// active one). The agent's browser requests (browser_bridge.js) and design mode (design_mode.js) act on the
// browser tabs. The panel reports to the page through its "on" callbacks.
import { button, el, newId } from "./dom.js";
import { makeIcon } from "./icons.js";
import { ChatView } from "./chat_view.js";
import { clampWidth, cutLabel, parseStoredWidth, uniqueLabel } from "./panel_rules.js";
import { browserTabMethods } from "./browser_tabs.js";
import { paneMethods } from "./pane_surface.js";
import { bridgeMethods } from "./browser_bridge.js";
import { designMethods } from "./design_mode.js";
import { designFormMethods } from "./design_form.js";

const WIDTH_KEY = "tessarivolta.panel.width";
const SIDE_WELCOME =
  "A side conversation that shares your project. It runs on the model picked in the composer and does not disturb the main chat.";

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
    this.initPaneFields();
    this.initDesignFields();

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
    this.installPaneWatchers();
    this.createTab("sidechat");
    this.createTab("browser");
    this.activate(this.records[0].id);
    this.close();
    this.installBrowserBridge();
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
    const record = { id: newId(), kind };
    const taken = this.records.map((r) => r.labelEl.textContent);
    const base = kind === "sidechat" ? "Side chat" : "New tab";
    if (kind === "sidechat") this.buildSideTab(record);
    else this.buildBrowserTab(record);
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
    if (record.kind === "browser") this.forgetBrowserTab(record);
    // A side chat that goes away takes its run with it: nobody could watch or stop it any more.
    else if (record.running && this.onStop) this.onStop(record.sessionId);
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
    this.syncPaneSurface();
    this.syncActiveDesign();
    if (record.kind === "browser" && this.paused) this.paintControl(record);
    record.button.scrollIntoView({ block: "nearest", inline: "nearest" });
    if (focus) {
      if (record.kind === "sidechat") record.chat.focusInput();
      else record.urlInput.focus();
    }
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
    this.syncPaneSurface();
    this.syncActiveDesign();
  }

  close() {
    this.opened = false;
    this.hideAddMenu();
    this.node.classList.remove("open");
    if (this.paneShowing() || this.driving) this.pauseForUser(false);
    for (const tab of this.browserTabs()) this.stopDesignPoll(tab);
    this.hideNative();
    this.syncActiveDesign();
  }

  toggle() {
    if (this.opened) this.close();
    else this.open();
  }

  isOpen() {
    return this.opened;
  }

  // ---- side chats ----------------------------------------------------------------------------------------
  buildSideTab(record) {
    record.sessionId = "side-" + newId();
    record.running = false;
    record.named = false;
    const chat = new ChatView({
      welcomeTitle: "Side chat",
      welcomeText: SIDE_WELCOME,
      placeholder: "Ask a side question...",
    });
    chat.node.classList.add("chat-side");
    record.chat = chat;
    record.el = el("div", "pw-pane pw-side");
    const head = el("div", "pw-side-head");
    record.modelEl = el("span", "pw-model", this.modelLabelText);
    record.modelEl.title = this.modelLabelText;
    head.append(record.modelEl);
    record.el.append(head, chat.node);
    chat.onSend = (text, attachments) => this.sendFromSideTab(record, text, attachments);
    chat.onStop = () => {
      if (this.onStop) this.onStop(record.sessionId);
    };
  }

  sendFromSideTab(record, text, attachments) {
    // Side chats keep no queue: while one runs, the typed text stays in its composer.
    if (record.running) {
      record.chat.restoreDraft(text, attachments);
      return;
    }
    const history = record.chat
      .messagesSnapshot()
      .filter((m) => m.role === "user" || m.role === "assistant")
      .map((m) => ({
        role: m.role,
        content: m.text || "(working)",
        images: null,
        tool_call_id: null,
        tool_name: null,
        tool_calls: null,
      }));
    record.chat.addUser(text, attachments);
    record.running = true;
    record.chat.setRunning(true);
    record.chat.addAssistant();
    if (!record.named) {
      record.named = true;
      const trimmed = text.trim();
      this.setLabel(record, cutLabel(trimmed || "Side chat"), trimmed);
    }
    if (this.onSend) {
      this.onSend({ sessionId: record.sessionId, prompt: text, history, attachments: attachments || [] });
    }
  }

  sideChat(sessionId) {
    return this.records.find((r) => r.kind === "sidechat" && r.sessionId === sessionId) || null;
  }

  setModelLabel(text) {
    this.modelLabelText = text;
    for (const r of this.records) {
      if (r.kind !== "sidechat") continue;
      r.modelEl.textContent = text;
      r.modelEl.title = text;
    }
  }

  handleEvent(sessionId, event) {
    const record = this.sideChat(sessionId);
    if (!record) return false;
    const kind = event.kind;
    if (kind === "completed" || kind === "cancelled" || kind === "error") {
      record.running = false;
      record.chat.setRunning(false);
    }
    record.chat.handleEvent(event);
    return true;
  }

  failRun(sessionId, message) {
    const record = this.sideChat(sessionId);
    if (!record || !record.running) return;
    record.running = false;
    record.chat.setRunning(false);
    record.chat.handleEvent({ kind: "error", session_id: sessionId, message });
  }
}

Object.assign(SidePanel.prototype, browserTabMethods, paneMethods, bridgeMethods, designMethods, designFormMethods);

function readStored() {
  try {
    return localStorage.getItem(WIDTH_KEY);
  } catch {
    return null;
  }
}
