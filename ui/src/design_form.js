// The design request form: pictures of the picked elements and the user's words, sent as a message of the
// visible main chat with the pictures as attachments. Methods of SidePanel.
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";
import { showToast } from "./widgets.js";

const MAX_SHOTS = 6;

export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("the app window could not be read as an image"));
    img.src = src;
  });
}

// The area of a window picture around an element (page pixels), 10 px wider on every side, as a PNG data URL.
export async function cropWindowRect(src, x, y, width, height) {
  const img = await loadImage(src);
  const scale = img.naturalWidth / Math.max(1, window.innerWidth) || 1;
  let ox = Math.max(0, Math.round((x - 10) * scale));
  let oy = Math.max(0, Math.round((y - 10) * scale));
  if (ox >= img.naturalWidth || oy >= img.naturalHeight) {
    ox = 0;
    oy = 0;
  }
  const w = Math.max(1, Math.min(Math.round((width + 20) * scale), img.naturalWidth - ox));
  const h = Math.max(1, Math.min(Math.round((height + 20) * scale), img.naturalHeight - oy));
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("this machine could not prepare the snapshot");
  ctx.drawImage(img, ox, oy, w, h, 0, 0, w, h);
  return canvas.toDataURL("image/png");
}

export const designFormMethods = {
  initDesignFields() {
    this.designModal = null;
    this.designModalTab = null;
    this.designModalPicks = [];
    this.designModalImages = [];
    this.designBusy = false;
  },

  async openDesignForm(tab, picks) {
    if (this.designBusy || this.designModalTab !== null || !picks || !picks.length) return;
    this.designBusy = true;
    const images = [];
    try {
      for (const pick of picks.slice(0, MAX_SHOTS)) {
        try {
          images.push(await this.captureDesignShot(tab, pick));
        } catch (err) {
          images.push("");
          commands.debugLog("design screenshot failed: " + errorText(err));
        }
      }
    } finally {
      this.designBusy = false;
    }
    this.showDesignForm(tab, picks, images);
  },

  async captureDesignShot(tab, pick) {
    if (tab.native) {
      const shot = await commands.paneDesignShot(pick.pageX, pick.pageY, pick.width, pick.height);
      return shot && typeof shot.png === "string" ? shot.png : "";
    }
    const parts = [tab.designBox, tab.designChip, ...tab.designMarks];
    const shown = parts.map((p) => p.hidden);
    for (const p of parts) p.hidden = true;
    let picture;
    try {
      picture = await commands.capturePanePng();
    } finally {
      parts.forEach((p, i) => (p.hidden = shown[i]));
    }
    const f = tab.frame.getBoundingClientRect();
    return cropWindowRect(picture, f.left + pick.x, f.top + pick.y, pick.width, pick.height);
  },

  ensureDesignModal() {
    if (this.designModal) return;
    const overlay = el("div", "modal-overlay design-overlay hidden");
    const dialog = el("div", "modal design-modal");
    const header = el("div", "modal-header");
    this.designModalTitle = el("h2", null, "Ask AI to change this");
    const close = button("modal-x", "Close", makeIcon("x", 16));
    header.append(this.designModalTitle, close);
    this.designModalWhere = el("div", "design-where");
    this.designModalList = el("div", "design-picks");
    this.designModalInput = el("textarea", "design-input");
    this.designModalInput.rows = 4;
    this.designModalInput.placeholder = "Describe the change you want, or ask a question about this feature...";
    const note = el("div", "design-note", "The screenshots go with your message.");
    const actions = el("div", "modal-actions");
    const cancel = button("btn secondary", null, "Cancel");
    this.designModalSend = button("btn primary", null, "Send to AI");
    this.designModalSend.disabled = true;
    actions.append(cancel, this.designModalSend);
    dialog.append(header, this.designModalWhere, this.designModalList, this.designModalInput, note, actions);
    overlay.append(dialog);
    document.body.append(overlay);
    this.designModal = overlay;

    const hide = () => this.hideDesignForm();
    this.designModalInput.addEventListener("input", () => {
      this.designModalSend.disabled = !this.designModalInput.value.trim();
    });
    this.designModalInput.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        this.submitDesignForm();
      }
    });
    cancel.addEventListener("click", hide);
    close.addEventListener("click", hide);
    overlay.addEventListener("pointerdown", (e) => {
      if (e.target === overlay) hide();
    });
    document.addEventListener(
      "keydown",
      (e) => {
        if (e.key !== "Escape" || this.designModalTab === null) return;
        e.preventDefault();
        e.stopPropagation();
        hide();
      },
      true,
    );
    this.designModalSend.addEventListener("click", () => this.submitDesignForm());
  },

  showDesignForm(tab, picks, images) {
    this.ensureDesignModal();
    this.designModalTab = tab;
    this.designModalPicks = picks;
    this.designModalImages = images;
    this.designModalTitle.textContent =
      picks.length === 1 ? "Ask AI to change this" : `Ask AI to change these ${picks.length} elements`;
    this.designModalWhere.textContent = tab.pagePath || this.currentUrl(tab) || "the preview pane";
    this.designModalList.replaceChildren();
    images.forEach((src, i) => {
      if (!src) return;
      const item = el("div", "design-pick");
      const img = el("img", "design-shot");
      img.src = src;
      img.alt = `Selected element ${i + 1}`;
      item.append(img);
      this.designModalList.append(item);
    });
    this.designModalInput.value = "";
    this.designModalSend.disabled = true;
    this.designModal.classList.remove("hidden");
    this.designModalInput.focus();
  },

  hideDesignForm() {
    if (!this.designModal) return;
    this.designModal.classList.add("hidden");
    this.designModalTab = null;
    this.designModalPicks = [];
    this.designModalImages = [];
    this.designModalList.replaceChildren();
    this.syncActiveDesign();
  },

  async submitDesignForm() {
    const text = this.designModalInput.value.trim();
    const tab = this.designModalTab;
    if (this.designSending || !tab || !this.designModalPicks.length || !text) return;
    this.designSending = true;
    this.designModalSend.disabled = true;
    let sent = false;
    try {
      sent = await this.deliverDesignRequest(text, this.designModalImages, () => this.designModalTab === tab);
    } finally {
      this.designSending = false;
    }
    // Closed while the pictures were being saved: the request was dropped with the form.
    if (this.designModalTab !== tab) return;
    if (sent) this.hideDesignForm();
    else this.designModalSend.disabled = !this.designModalInput.value.trim();
  },

  // Saves the pictures and hands the request to the page; the form closes only once the request went out.
  // The pictures are saved once per form: a retry after a refused delivery sends the same files.
  async deliverDesignRequest(text, images, stillOpen = () => true) {
    if (this.designSavedFor !== images) {
      this.designSavedFor = images;
      this.designSaved = await this.saveDesignPictures(images);
    }
    if (!stillOpen()) return false;
    const attachments = this.designSaved;
    const taken = this.onDesignRequest ? this.onDesignRequest({ prompt: text, attachments }) : false;
    if (taken === false) {
      showToast("There is no chat to send this to. Open a chat and try again.", true);
      return false;
    }
    showToast("Sent to the chat: the AI will take it from here.");
    return true;
  },

  async saveDesignPictures(images) {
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
  },
};
