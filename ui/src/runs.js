// Runs of the main chats: a prompt becomes one agent run (history, mode, model, attachments, the compaction
// request), prompts sent while a run goes on wait in the thread's queue, and every agent event is routed to
// the chat that owns its session.
import { commands } from "./core.js";
import { errorText, newId } from "./dom.js";
import { showToast } from "./widgets.js";
import { page, parts } from "./state.js";
import {
  cancelPersist,
  persistThread,
  renderThreadList,
  schedulePersist,
  titleFromPrompt,
} from "./thread_store.js";
import { buildRunHistory, wantsCompaction } from "./history.js";

export async function sendMessage(thread, text, attachments) {
  const chat = thread.chat;
  if (!page.signedIn) {
    parts.account.showAuthNotice(thread);
    chat.restoreDraft(text, attachments);
    showToast("Log in to use AI models");
    return;
  }
  // The model gets the new prompt once, as the run's own user message: the history stops before it.
  const history = buildRunHistory(chat.messagesSnapshot(), thread.compact);
  chat.addUser(text, attachments);
  if (!thread.persisted && thread.title === "New chat") thread.title = titleFromPrompt(text);
  thread.running = true;
  chat.setRunning(true);
  renderThreadList();
  chat.addAssistant();
  const compact = wantsCompaction(thread);
  thread.compactBase = thread.compact ? thread.compact.dropCount : 0;
  const args = {
    sessionId: thread.id,
    prompt: text,
    history,
    profile: parts.modePill ? parts.modePill.value : "none",
    attachments: attachments || [],
    provider: thread.provider,
    model: thread.model,
    compact,
  };
  try {
    await commands.runAgent(args);
  } catch (err) {
    thread.running = false;
    chat.setRunning(false);
    renderThreadList();
    chat.handleEvent({ kind: "error", session_id: thread.id, message: errorText(err) });
  }
  await persistThread(thread);
}

// A side chat's run: the composer's mode and the visible chat's provider and model; never compacted.
export async function sendSideChat({ sessionId, prompt, history, attachments }) {
  const panel = parts.sidePanel;
  panel.resumeControl();
  if (!page.signedIn) {
    panel.failRun(sessionId, "Log in to use AI models - the account panel sits at the bottom of the sidebar.");
    showToast("Log in to use AI models");
    return;
  }
  const args = {
    sessionId,
    prompt,
    history,
    profile: parts.modePill ? parts.modePill.value : "none",
    attachments: attachments || [],
  };
  const thread = page.visibleThread;
  if (thread) {
    args.provider = thread.provider;
    args.model = thread.model;
  }
  try {
    await commands.runAgent(args);
  } catch (err) {
    panel.failRun(sessionId, errorText(err));
  }
}

// A design request goes to the visible chat like a typed message, queued while that chat runs; false when no
// chat is visible.
export function sendDesignRequest({ prompt, attachments }) {
  const thread = page.visibleThread;
  if (!thread) return false;
  if (thread.running) {
    thread.queue.push({ id: newId(), text: prompt, attachments });
    thread.chat.setQueue(thread.queue);
  } else sendMessage(thread, prompt, attachments);
  return true;
}

export function sendNext(thread) {
  if (thread.running || !thread.queue.length) return;
  const next = thread.queue.shift();
  thread.chat.setQueue(thread.queue);
  sendMessage(thread, next.text, next.attachments);
}

export function wireThreadChat(thread) {
  const chat = thread.chat;
  chat.onSend = (text, attachments) => {
    parts.sidePanel.resumeControl();
    if (thread.running) {
      thread.queue.push({ id: newId(), text, attachments });
      chat.setQueue(thread.queue);
    } else sendMessage(thread, text, attachments);
  };
  chat.onStop = () => {
    commands.stopAgent(thread.id).catch(() => {});
  };
  chat.onQueueReorder = (ids) => {
    const byId = new Map(thread.queue.map((q) => [q.id, q]));
    thread.queue = ids.filter((id) => byId.has(id)).map((id) => byId.get(id));
    chat.setQueue(thread.queue);
  };
  chat.onQueuePromote = (id) => {
    const item = thread.queue.find((q) => q.id === id);
    if (!item) return;
    thread.queue = [item, ...thread.queue.filter((q) => q !== item)];
    chat.setQueue(thread.queue);
  };
  chat.onQueueRemove = (id) => {
    thread.queue = thread.queue.filter((q) => q.id !== id);
    chat.setQueue(thread.queue);
  };
}

function endRunning(thread) {
  if (!thread.running) return false;
  thread.running = false;
  thread.chat.setRunning(false);
  renderThreadList();
  return true;
}

export function routeAgentEvent(event) {
  if (!event || typeof event !== "object") return;
  const kind = event.kind;
  if (kind === "reconnecting") parts.account.refreshRuntimeKeys(true);
  if (parts.sidePanel.handleEvent(event.session_id, event)) return;
  if (kind === "console_line") return;
  const thread = page.openThreads.get(event.session_id);
  if (!thread) return;
  switch (kind) {
    case "context_tokens":
      thread.contextUsage = { tokens: event.tokens, model: event.model };
      break;
    case "compacted": {
      const dropped = Number(event.dropped) || 0;
      const base = thread.compactBase;
      thread.compact = {
        dropCount: base > 0 ? base + dropped - 1 : base + dropped,
        summary: event.summary ?? "",
        atMs: Date.now(),
      };
      persistThread(thread);
      break;
    }
    case "completed":
    case "cancelled":
    case "error": {
      const wasRunning = endRunning(thread);
      if (wasRunning && kind !== "error") setTimeout(() => sendNext(thread), 0);
      cancelPersist(thread);
      persistThread(thread);
      parts.account.refreshRuntimeKeys(true);
      break;
    }
    default:
      break;
  }
  schedulePersist(thread);
  thread.chat.handleEvent(event);
}
