// The lower half of a chat: the queue panel (queue_panel.js), the composer (input, attachment tray, picker
// slot, context meter, attach, send and stop) and the drop overlay. It hands finished messages to its chat's
// owner and never starts a run itself.
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";
import { bytesToBase64 } from "./formatters.js";
import { dropLimitBytes, pasteName } from "./composer_rules.js";
import { QueuePanel } from "./queue_panel.js";
import { showToast } from "./widgets.js";
import { attachmentChip } from "./transcript_views.js";

const DEFAULT_PLACEHOLDER = "Ask TESSARIVOLTA to build something...";
const LOCKED_PLACEHOLDER = "Log in to start building - your AI usage lives in your account";

export class Composer {
  constructor(view, options = {}) {
    this.view = view;
    this.pending = [];
    this.running = false;
    this.authLocked = false;
    this.basePlaceholder = options.placeholder ?? DEFAULT_PLACEHOLDER;
    this.acceptDrops = !!options.acceptDrops;
    this.resizeFrame = null;
    this.build();
  }

  build() {
    const v = this.view;
    this.queue = new QueuePanel(v);

    const composer = el("div", "composer");
    const inner = el("div", "composer-inner");
    this.tray = el("div", "attach-tray");
    this.tray.hidden = true;
    this.input = el("textarea", "composer-input");
    this.input.rows = 1;
    this.input.placeholder = this.basePlaceholder;
    const controls = el("div", "composer-controls");
    this.slot = el("div", "composer-slot");
    this.context = el("span", "composer-context");
    this.context.hidden = true;
    this.attachBtn = button("btn-attach", "Attach files (or paste / drop them)", makeIcon("paperclip", 17));
    this.sendBtn = button("btn-send", "Send", makeIcon("arrowUp", 18));
    this.stopBtn = button("btn-stop", "Stop", makeIcon("stop", 16));
    this.stopBtn.hidden = true;
    controls.append(this.slot, el("div", "composer-spacer"), this.context, this.attachBtn, this.sendBtn, this.stopBtn);
    inner.append(this.tray, this.input, controls);
    composer.append(inner);

    this.dropOverlay = el("div", "drop-overlay");
    this.dropOverlay.hidden = true;
    const label = el("div", "drop-overlay-label");
    label.append(makeIcon("paperclip", 20), el("span", null, "Drop files to attach"));
    this.dropOverlay.append(label);
    v.node.append(this.queue.node, composer, this.dropOverlay);

    this.input.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        this.dispatch();
      }
    });
    this.input.addEventListener("input", () => this.requestResize());
    this.input.addEventListener("paste", (e) => this.onPaste(e));
    this.sendBtn.addEventListener("click", () => this.dispatch());
    this.stopBtn.addEventListener("click", () => {
      if (this.stopBtn.disabled) return;
      this.setStopping(true);
      if (v.onStop) v.onStop();
    });
    this.attachBtn.addEventListener("click", () => this.pickFiles());
    if (this.acceptDrops) this.bindDrops(v.node);
  }

  dispatch() {
    const text = this.input.value.trim();
    if (!text && !this.pending.length) return;
    const attachments = this.pending;
    this.pending = [];
    this.input.value = "";
    this.resize();
    this.drawTray();
    if (this.view.onSend) this.view.onSend(text, attachments);
  }

  setRunning(on) {
    this.running = on;
    this.sendBtn.hidden = on;
    this.stopBtn.hidden = !on;
    if (!on) this.setStopping(false);
  }

  setStopping(on) {
    this.stopBtn.disabled = on;
    this.stopBtn.classList.toggle("stopping", on);
    this.stopBtn.title = on ? "Stopping..." : "Stop";
  }

  setAuthGate(locked) {
    if (locked === this.authLocked) return;
    this.authLocked = locked;
    this.input.placeholder = locked ? LOCKED_PLACEHOLDER : this.basePlaceholder;
  }

  restoreDraft(text, attachments) {
    if (text) this.input.value = text;
    if (attachments && attachments.length) {
      this.pending = [...attachments];
      this.drawTray();
    }
    this.resize();
    this.focusInput();
  }

  // True while the input holds text or attachments wait to be sent.
  hasDraft() {
    return this.input.value.trim() !== "" || this.pending.length > 0;
  }

  focusInput() {
    this.input.focus();
  }

  mountControls(node) {
    this.slot.append(node);
  }

  requestResize() {
    if (this.resizeFrame !== null) return;
    this.resizeFrame = requestAnimationFrame(() => {
      this.resizeFrame = null;
      this.resize();
    });
  }

  resize() {
    this.input.style.height = "auto";
    if (this.input.scrollHeight) this.input.style.height = `${Math.min(this.input.scrollHeight, 200)}px`;
  }

  // ---- attachments ---------------------------------------------------------------------------------------
  stage(list) {
    for (const att of list) {
      if (this.pending.some((p) => p.name === att.name && p.size === att.size)) continue;
      this.pending.push(att);
    }
    this.drawTray();
  }

  drawTray() {
    this.tray.replaceChildren(
      ...this.pending.map((att) =>
        attachmentChip(att, () => {
          this.pending = this.pending.filter((p) => p !== att);
          this.drawTray();
        }),
      ),
    );
    this.tray.hidden = this.pending.length === 0;
  }

  async pickFiles() {
    try {
      const list = await commands.pickFiles();
      if (!Array.isArray(list) || !list.length) return;
      this.stage(list);
      this.focusInput();
    } catch (err) {
      showToast("Could not attach files: " + errorText(err), true);
    }
  }

  async attachData(files) {
    for (const file of files) {
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const record = await commands.saveAttachment(pasteName(file.name, file.type), bytesToBase64(bytes));
        this.stage([record]);
      } catch (err) {
        showToast(`Could not attach ${file.name || "that file"}: ${errorText(err)}`, true);
      }
    }
    if (files.length) this.focusInput();
  }

  onPaste(e) {
    const data = e.clipboardData;
    if (!data) return;
    const files = [];
    for (const item of data.items || []) {
      if (item.kind !== "file") continue;
      const f = item.getAsFile();
      if (f) files.push(f);
    }
    for (const f of data.files || []) {
      if (files.some((g) => g.name === f.name && g.size === f.size)) continue;
      files.push(f);
    }
    if (!files.length) return;
    e.preventDefault();
    this.attachData(files);
  }

  bindDrops(root) {
    const isFileDrag = (e) => !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");
    root.addEventListener("dragover", (e) => {
      if (!isFileDrag(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      this.dropOverlay.hidden = false;
    });
    root.addEventListener("dragleave", (e) => {
      if (e.relatedTarget instanceof Node && root.contains(e.relatedTarget)) return;
      this.dropOverlay.hidden = true;
    });
    root.addEventListener("drop", (e) => {
      this.dropOverlay.hidden = true;
      const files = e.dataTransfer ? [...e.dataTransfer.files] : [];
      if (!files.length) return;
      e.preventDefault();
      // The web view hands over dropped files as data, never as paths, so drops take the data route.
      const big = files.find((f) => f.size > dropLimitBytes);
      if (big) {
        showToast(`${big.name} is too large to drop - use the paperclip button`, true);
        return;
      }
      this.attachData(files);
    });
  }

  // ---- context meter -------------------------------------------------------------------------------------
  drawContext(tokens, limit) {
    if (tokens === null || tokens === undefined || !limit) {
      this.context.hidden = true;
      return;
    }
    const p = (tokens / limit) * 100;
    this.context.textContent = (p < 10 ? p.toFixed(1) : String(Math.round(p))) + "%";
    this.context.title = `Context used: ${tokens.toLocaleString()} of ${limit.toLocaleString()} tokens`;
    this.context.hidden = false;
  }

  // ---- queue panel ---------------------------------------------------------------------------------------
  setQueue(list) {
    this.queue.set(list);
  }
}
