// The running task's questions: each "pi-ui-request" waits in a queue and is asked in its own dialog, one
// at a time in arrival order; its answer goes back through pi_ui_response before the next one shows.
import { button, el } from "./dom.js";
import { modalLayer } from "./modal_layer.js";

const DEFAULT_TITLE = "A question from the running task";

// The longest delay a page timer keeps; a longer one would fire at once.
const LONGEST_DELAY_MS = 2 ** 31 - 1;

const blankOr = (text) => (typeof text === "string" && text.trim() !== "" ? text.trim() : null);

// Asks one question; resolves with the answer object ({value} | {confirmed} | {cancelled: true}). The first
// answer counts.
export function EngineDialogModal(request) {
  return new Promise((resolve) => {
    const method = request.method;
    const overlay = el("div", "modal-overlay");
    const dialog = el("div", "modal ask-modal");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    const title = blankOr(request.title) ?? DEFAULT_TITLE;
    dialog.setAttribute("aria-label", title);
    dialog.append(el("h2", "ask-title", title));
    const message = blankOr(request.message);
    if (message && method !== "select") dialog.append(el("p", "ask-message", message));

    let done = false;
    let timer = null;
    let layer = null;
    const answer = (value) => {
      if (done) return;
      done = true;
      if (timer) clearTimeout(timer);
      layer.close();
      overlay.remove();
      resolve(value);
    };
    const cancelled = () => answer({ cancelled: true });

    const actions = el("div", "modal-actions");
    let focus = null;
    if (method === "select") {
      const list = el("div", "ask-options");
      for (const option of Array.isArray(request.options) ? request.options : []) {
        const choice = button("btn secondary ask-option", null, option);
        choice.addEventListener("click", () => answer({ value: option }));
        list.append(choice);
        focus ??= choice;
      }
      dialog.append(list);
      const skip = button("btn secondary", null, "Skip");
      skip.addEventListener("click", cancelled);
      actions.append(skip);
    } else if (method === "confirm") {
      const no = button("btn secondary", null, "No");
      const yes = button("btn primary", null, "Yes");
      no.addEventListener("click", () => answer({ confirmed: false }));
      yes.addEventListener("click", () => answer({ confirmed: true }));
      actions.append(no, yes);
      focus = yes;
    } else {
      const editor = method === "editor";
      const field = el(editor ? "textarea" : "input", editor ? "ask-editor" : "ask-input");
      if (editor) field.value = request.prefill ?? "";
      else {
        field.type = "text";
        if (typeof request.placeholder === "string") field.placeholder = request.placeholder;
        field.addEventListener("keydown", (e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            answer({ value: field.value });
          }
        });
      }
      dialog.append(field);
      const cancel = button("btn secondary", null, "Cancel");
      const send = button("btn primary", null, editor ? "Save" : "Send");
      cancel.addEventListener("click", cancelled);
      send.addEventListener("click", () => answer({ value: field.value }));
      actions.append(cancel, send);
      focus = field;
    }
    dialog.append(actions);
    overlay.append(dialog);
    layer = modalLayer.open(overlay, cancelled);
    if (typeof request.timeoutMs === "number" && request.timeoutMs > 0) {
      timer = setTimeout(cancelled, Math.min(request.timeoutMs, LONGEST_DELAY_MS));
    }
    focus?.focus();
  });
}

// The queue behind the "pi-ui-request" listener: `push` adds a question and starts the drain, which shows one
// dialog at a time and sends each answer with `respond(id, answer)` (a failure there is ignored).
export function engineDialogQueue(respond) {
  const queue = [];
  let busy = false;
  async function drainEngineDialogs() {
    if (busy) return;
    busy = true;
    try {
      while (queue.length > 0) {
        const request = queue.shift();
        const answer = await EngineDialogModal(request);
        try {
          await respond(request.id, answer);
        } catch {
          // The core may have stopped waiting; the next question still shows.
        }
      }
    } finally {
      busy = false;
    }
  }
  return {
    push(request) {
      queue.push(request);
      drainEngineDialogs();
    },
    get length() {
      return queue.length;
    },
  };
}
