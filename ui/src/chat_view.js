// ChatView: one conversation. Its transcript model (transcript_model.js: events in, segments out) is drawn by
// its painter (chat_paint.js) in the transcript element, whose scrolling its scroll tracker (chat_scroll.js)
// keeps; the composer sits below.
import { el } from "./dom.js";
import { contextSizeOf } from "./model_catalog.js";
import { Composer } from "./composer.js";
import { welcomeBlock } from "./transcript_views.js";
import { TranscriptModel } from "./transcript_model.js";
import { ChatPainter } from "./chat_paint.js";
import { ScrollTracker } from "./chat_scroll.js";

const DEFAULT_WELCOME_TEXT =
  "Choose a model and start a conversation. Full PC access is on by default, so tools can work anywhere on this machine; switch to Workspace only in Settings to keep them inside the project folder.";

export class ChatView {
  constructor(options = {}) {
    this.welcomeTitle = options.welcomeTitle ?? "TESSARIVOLTA";
    this.welcomeText = options.welcomeText ?? DEFAULT_WELCOME_TEXT;
    this.contextTokens = null;
    this.contextLimit = 0;
    this.running = false;
    this.onSend = null;
    this.onStop = null;
    this.onQueueReorder = null;
    this.onQueuePromote = null;
    this.onQueueRemove = null;

    this.node = el("section", "chat");
    this.transcript = el("div", "transcript");
    this.model = new TranscriptModel();
    this.scroll = new ScrollTracker(this.transcript);
    this.painter = new ChatPainter(
      this.model,
      this.scroll,
      this.transcript,
      welcomeBlock(this.welcomeTitle, this.welcomeText),
    );
    this.painter.onRunFinished = () => this.setRunning(false);
    this.model.sink = this.painter;
    this.node.append(this.transcript, this.scroll.node);
    this.composer = new Composer(this, options);
  }

  // ---- composer facade -----------------------------------------------------------------------------------
  setRunning(on) {
    this.running = on;
    this.composer.setRunning(on);
  }
  setStopping(on) {
    this.composer.setStopping(on);
  }
  setAuthGate(locked) {
    this.composer.setAuthGate(locked);
  }
  restoreDraft(text, attachments) {
    this.composer.restoreDraft(text, attachments);
  }
  hasDraft() {
    return this.composer.hasDraft();
  }
  focusInput() {
    this.composer.focusInput();
  }
  mountControls(node) {
    this.composer.mountControls(node);
  }
  setQueue(list) {
    this.composer.setQueue(list);
  }
  setContextTokens(tokens, model) {
    this.contextTokens = tokens;
    this.contextLimit = contextSizeOf(model);
    this.composer.drawContext(this.contextTokens, this.contextLimit);
  }
  setContextLimit(model) {
    this.contextLimit = contextSizeOf(model);
    this.composer.drawContext(this.contextTokens, this.contextLimit);
  }

  // ---- scrolling -----------------------------------------------------------------------------------------
  saveScroll() {
    this.scroll.save();
  }
  resumeScroll() {
    this.scroll.resume();
  }

  // ---- messages ------------------------------------------------------------------------------------------
  addUser(text, attachments) {
    const msg = this.model.addUser(text, attachments);
    this.scroll.pinnedToBottom = true;
    this.scroll.scrollToEnd(true);
    return msg;
  }

  addAssistant() {
    return this.model.addAssistant();
  }

  addNotice(notice) {
    const msg = this.model.addNotice(notice);
    this.scroll.pinnedToBottom = true;
    this.scroll.scrollToEnd(true);
    return msg.el;
  }

  dismissAuthNotice() {
    this.painter.removeMessages(this.model.removeNotices("auth"));
  }

  messagesSnapshot() {
    return this.model.messages;
  }

  snapshotForStorage() {
    return this.model.snapshotForStorage();
  }

  restore(records) {
    this.painter.clear();
    this.model.restore(records);
    this.painter.showWelcomeIfEmpty();
    this.scroll.pinnedToBottom = true;
    this.scroll.scrollToEnd(true);
  }

  // ---- events --------------------------------------------------------------------------------------------
  handleEvent(event) {
    const kind = event.kind;
    if (kind === "console_line") return;
    const chunk = kind === "assistant_chunk" || kind === "reasoning_chunk";
    if (!chunk) this.painter.flush();
    if (kind === "context_tokens") this.setContextTokens(event.tokens, event.model);
    this.model.apply(event);
    if (chunk) {
      this.painter.schedule();
      return;
    }
    const tail = this.model.streamingTail();
    if (this.scroll.pinnedToBottom && tail) this.painter.refreshActivity(tail);
    this.scroll.scrollToEnd(false);
  }
}
