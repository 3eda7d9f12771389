// The yes/no dialog that guards destructive actions. Resolves true for yes, false for no; the first answer counts.
import { button, el } from "./dom.js";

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
      document.removeEventListener("keydown", onKey, true);
      overlay.remove();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        answer(false);
      }
    };
    document.addEventListener("keydown", onKey, true);
    overlay.addEventListener("click", (e) => {
      if (e.target === overlay) answer(false);
    });
    cancel.addEventListener("click", () => answer(false));
    confirm.addEventListener("click", () => answer(true));
    document.body.append(overlay);
    cancel.focus();
  });
}
