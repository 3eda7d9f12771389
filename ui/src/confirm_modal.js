// The yes/no dialog that guards destructive actions. Resolves true for yes, false for no; the first answer counts.
import { button, el } from "./dom.js";
import { modalLayer } from "./modal_layer.js";

export function ConfirmModal({ title, message, confirmLabel }) {
  return new Promise((resolve) => {
    const overlay = el("div", "modal-overlay");
    const dialog = el("div", "modal confirm-modal");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-label", title);
    const actions = el("div", "modal-actions");
    const cancel = button("btn secondary", null, "Cancel");
    const confirm = button("btn danger", null, confirmLabel);
    actions.append(cancel, confirm);
    dialog.append(el("h2", "confirm-title", title), el("p", "confirm-message", message), actions);
    overlay.append(dialog);
    let done = false;
    const answer = (value) => {
      if (done) return;
      done = true;
      layer.close();
      overlay.remove();
      resolve(value);
    };
    cancel.addEventListener("click", () => answer(false));
    confirm.addEventListener("click", () => answer(true));
    const layer = modalLayer.open(overlay, () => answer(false));
    cancel.focus();
  });
}
