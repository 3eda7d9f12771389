// A thread's saved form and its save schedule, and the sidebar's list of the project's saved threads.
import { commands } from "./core.js";
import { cutText } from "./formatters.js";
import { page, parts } from "./state.js";

const SAVE_DELAY_MS = 2500;

// The title a thread takes from its first prompt.
export function titleFromPrompt(prompt) {
  return prompt ? cutText(prompt, 40) : "New chat";
}

export function buildStoredThread(thread) {
  const record = {
    id: thread.id,
    title: thread.title,
    updatedMs: Date.now(),
    provider: thread.provider,
    model: thread.model,
  };
  if (thread.compact) record.compact = thread.compact;
  record.messages = thread.chat.snapshotForStorage();
  return record;
}

export async function persistThread(thread) {
  // A chat that was deleted or closed (its project left) is never written again.
  if (page.openThreads.get(thread.id) !== thread) return;
  // Counted while on its way, and marked when refused: until the store has it, the chat is not closed (it would
  // load again older).
  thread.saving += 1;
  try {
    await commands.saveThread(page.projectPath, buildStoredThread(thread));
  } catch {
    thread.saveRefused = true;
    return;
  } finally {
    thread.saving -= 1;
  }
  thread.saveRefused = false;
  thread.persisted = true;
  await refreshThreadList();
}

export function schedulePersist(thread) {
  if (thread.persistTimer) return;
  thread.persistTimer = setTimeout(() => {
    thread.persistTimer = null;
    persistThread(thread);
  }, SAVE_DELAY_MS);
}

export function cancelPersist(thread) {
  if (thread.persistTimer) clearTimeout(thread.persistTimer);
  thread.persistTimer = null;
}

export async function refreshThreadList() {
  try {
    const list = await commands.listThreads(page.projectPath);
    page.threadSummaries = Array.isArray(list) ? list : [];
  } catch {
    page.threadSummaries = [];
  }
  renderThreadList();
}

export function renderThreadList() {
  if (!parts.sidebar) return;
  const running = new Set([...page.openThreads.values()].filter((t) => t.running).map((t) => t.id));
  parts.sidebar.setThreads(page.threadSummaries, page.visibleThread ? page.visibleThread.id : null, running);
}
