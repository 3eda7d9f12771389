// One side chat of the side panel: a second conversation on the same project, run on the model picked in the
// composer, never saved. The tab owns its chat view, its session id and whether a run of it is under way.
import { el, newId } from "./dom.js";
import { ChatView } from "./chat_view.js";
import { cutLabel } from "./panel_rules.js";

const SIDE_WELCOME =
  "A side conversation that shares your project. It runs on the model picked in the composer and does not disturb the main chat.";

export class SideChatTab {
  constructor(panel) {
    this.panel = panel;
    this.id = newId();
    this.kind = "sidechat";
    // The tab's button and its label in the panel's tab bar, which builds them.
    this.button = null;
    this.labelEl = null;
    this.sessionId = "side-" + newId();
    this.running = false;
    this.named = false;
    this.chat = new ChatView({
      welcomeTitle: "Side chat",
      welcomeText: SIDE_WELCOME,
      placeholder: "Ask a side question...",
    });
    this.chat.node.classList.add("chat-side");
    this.el = el("div", "pw-pane pw-side");
    const head = el("div", "pw-side-head");
    this.modelEl = el("span", "pw-model");
    head.append(this.modelEl);
    this.el.append(head, this.chat.node);
    this.setModelLabel(panel.modelLabelText);
    this.chat.onSend = (text, attachments) => this.send(text, attachments);
    this.chat.onStop = () => this.stop();
  }

  focus() {
    this.chat.focusInput();
  }

  setModelLabel(text) {
    this.modelEl.textContent = text;
    this.modelEl.title = text;
  }

  stop() {
    if (this.panel.onStop) this.panel.onStop(this.sessionId);
  }

  // A side chat that goes away takes its run with it: nobody could watch or stop it any more.
  dispose() {
    if (this.running) this.stop();
  }

  send(text, attachments) {
    // Side chats keep no queue: while one runs, the typed text stays in its composer.
    if (this.running) {
      this.chat.restoreDraft(text, attachments);
      return;
    }
    const history = this.chat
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
    this.chat.addUser(text, attachments);
    this.setRunning(true);
    this.chat.addAssistant();
    if (!this.named) {
      this.named = true;
      const trimmed = text.trim();
      this.panel.setLabel(this, cutLabel(trimmed || "Side chat"), trimmed);
    }
    if (this.panel.onSend) {
      this.panel.onSend({ sessionId: this.sessionId, prompt: text, history, attachments: attachments || [] });
    }
  }

  setRunning(on) {
    this.running = on;
    this.chat.setRunning(on);
  }

  handleEvent(event) {
    const kind = event.kind;
    if (kind === "completed" || kind === "cancelled" || kind === "error") this.setRunning(false);
    this.chat.handleEvent(event);
  }

  failRun(message) {
    if (!this.running) return;
    this.setRunning(false);
    this.chat.handleEvent({ kind: "error", session_id: this.sessionId, message });
  }
}
