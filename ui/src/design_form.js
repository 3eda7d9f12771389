// The design request form, one per panel: pictures of the picked elements and the user's words, sent as a
// message of the visible main chat with the pictures as attachments. The form belongs to one tab at a time;
// it opens through the page's modal layer.
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";
import { showToast } from "./widgets.js";
import { cropWindowPicture } from "./image_crop.js";
import { modalLayer } from "./modal_layer.js";

const MAX_SHOTS = 6;

export class DesignForm {
  constructor(panel) {
    this.panel = panel;
    this.overlay = null;
    this.layer = null;
    this.tab = null;
    this.picks = [];
    this.images = [];
    this.busy = false;
    this.sending = false;
    this.savedFor = null;
    this.saved = [];
  }

  isOpen() {
    return this.tab !== null;
  }

  // Takes the pictures of the picks (at most six) and shows the form, unless a form is open or being prepared,
  // or the tab went away meanwhile.
  async open(tab, picks) {
    if (this.busy || this.tab !== null || !picks || !picks.length) return;
    this.busy = true;
    const images = [];
    try {
      for (const pick of picks.slice(0, MAX_SHOTS)) {
        if (tab.closed) break;
        try {
          images.push(await this.capture(tab, pick));
        } catch (err) {
          images.push("");
          commands.debugLog("design screenshot failed: " + errorText(err));
        }
      }
      if (tab.native && !tab.closed) tab.showStill(await this.paneStill(tab, picks[0]));
    } finally {
      this.busy = false;
    }
    if (tab.closed) return;
    this.show(tab, picks, images);
  }

  // A picture of what the pane shows, for the stage while the form hides the pane. A pick tells where the
  // pane's viewport lies in its page; the pane answers an area 10 px wider on every side than asked.
  async paneStill(tab, pick) {
    if (![pick.pageX, pick.pageY, pick.x, pick.y].every(Number.isFinite)) return "";
    const r = tab.stageRect();
    const width = Math.round(r.width) - 8 - 20;
    const height = Math.round(r.height) - 20;
    if (width < 1 || height < 1) return "";
    try {
      const shot = await commands.paneDesignShot(pick.pageX - pick.x + 10, pick.pageY - pick.y + 10, width, height);
      return shot && typeof shot.png === "string" ? shot.png : "";
    } catch (err) {
      commands.debugLog("design screenshot failed: " + errorText(err));
      return "";
    }
  }

  async capture(tab, pick) {
    if (tab.native) {
      const shot = await commands.paneDesignShot(pick.pageX, pick.pageY, pick.width, pick.height);
      return shot && typeof shot.png === "string" ? shot.png : "";
    }
    const parts = tab.design.decorations();
    const shown = parts.map((p) => p.hidden);
    for (const p of parts) p.hidden = true;
    let picture;
    try {
      picture = await commands.capturePanePng();
    } finally {
      parts.forEach((p, i) => (p.hidden = shown[i]));
    }
    const f = tab.frame.getBoundingClientRect();
    const area = { x: f.left + pick.x, y: f.top + pick.y, width: pick.width, height: pick.height };
    const cut = await cropWindowPicture(picture, area, { margin: 10 });
    return cut.png;
  }

  build() {
    if (this.overlay) return;
    const overlay = el("div", "modal-overlay design-overlay hidden");
    const dialog = el("div", "modal design-modal");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    const header = el("div", "modal-header");
    this.title = el("h2", null, "Ask AI to change this");
    const close = button("modal-x", "Close", makeIcon("x", 16));
    header.append(this.title, close);
    this.where = el("div", "design-where");
    this.list = el("div", "design-picks");
    this.input = el("textarea", "design-input");
    this.input.rows = 4;
    this.input.placeholder = "Describe the change you want, or ask a question about this feature...";
    const note = el("div", "design-note", "The screenshots go with your message.");
    const actions = el("div", "modal-actions");
    const cancel = button("btn secondary", null, "Cancel");
    this.sendBtn = button("btn primary", null, "Send to AI");
    this.sendBtn.disabled = true;
    actions.append(cancel, this.sendBtn);
    dialog.append(header, this.where, this.list, this.input, note, actions);
    overlay.append(dialog);
    this.overlay = overlay;

    this.input.addEventListener("input", () => {
      this.sendBtn.disabled = !this.input.value.trim();
    });
    this.input.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        this.submit();
      }
    });
    cancel.addEventListener("click", () => this.hide());
    close.addEventListener("click", () => this.hide());
    this.sendBtn.addEventListener("click", () => this.submit());
  }

  show(tab, picks, images) {
    this.build();
    this.tab = tab;
    this.picks = picks;
    this.images = images;
    this.title.textContent = picks.length === 1 ? "Ask AI to change this" : `Ask AI to change these ${picks.length} elements`;
    this.where.textContent = tab.pagePath || tab.currentUrl() || "the preview pane";
    this.list.replaceChildren();
    images.forEach((src, i) => {
      if (!src) return;
      const item = el("div", "design-pick");
      const img = el("img", "design-shot");
      img.src = src;
      img.alt = `Selected element ${i + 1}`;
      item.append(img);
      this.list.append(item);
    });
    this.input.value = "";
    this.sendBtn.disabled = true;
    this.overlay.classList.remove("hidden");
    this.layer = modalLayer.open(this.overlay, () => this.hide());
    this.input.focus();
  }

  hide() {
    if (!this.overlay || this.tab === null) return;
    this.tab.showStill("");
    this.overlay.classList.add("hidden");
    if (this.layer) this.layer.close();
    this.layer = null;
    this.tab = null;
    this.picks = [];
    this.images = [];
    this.list.replaceChildren();
    this.panel.syncActiveDesign();
  }

  // The form for a tab that goes away closes with it.
  forget(tab) {
    if (this.tab === tab) this.hide();
  }

  async submit() {
    const text = this.input.value.trim();
    const tab = this.tab;
    if (this.sending || !tab || !this.picks.length || !text) return;
    this.sending = true;
    this.sendBtn.disabled = true;
    let sent = false;
    try {
      sent = await this.deliver(text, this.images, () => this.tab === tab);
    } finally {
      this.sending = false;
    }
    // Closed while the pictures were being saved: the request was dropped with the form.
    if (this.tab !== tab) return;
    // Sent: design mode has done its work on this tab and goes off, its chip and marks with it.
    if (sent) {
      tab.design.set(false);
      this.hide();
    } else this.sendBtn.disabled = !this.input.value.trim();
  }

  // Saves the pictures and hands the request to the page; the form closes only once the request went out.
  // The pictures are saved once per form: a retry after a refused delivery sends the same files.
  async deliver(text, images, stillOpen = () => true) {
    if (this.savedFor !== images) {
      this.savedFor = images;
      this.saved = await this.savePictures(images);
    }
    if (!stillOpen()) return false;
    const attachments = this.saved;
    const onRequest = this.panel.onDesignRequest;
    const taken = onRequest ? onRequest({ prompt: text, attachments }) : false;
    if (taken === false) {
      showToast("There is no chat to send this to. Open a chat and try again.", true);
      return false;
    }
    showToast("Sent to the chat: the AI will take it from here.");
    return true;
  }

  async savePictures(images) {
    const attachments = [];
    for (const image of images) {
      if (typeof image !== "string" || !image.startsWith("data:image/")) continue;
      try {
        const name = `design-${attachments.length + 1}.png`;
        attachments.push(await commands.saveAttachment(name, image.slice(image.indexOf(",") + 1)));
      } catch (err) {
        commands.debugLog("design attachment failed: " + errorText(err));
      }
    }
    return attachments;
  }
}
