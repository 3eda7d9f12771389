// The chats of the main column: creating, showing, loading, renaming and deleting threads, and switching
// projects. Saving and the thread list are in thread_store.js, runs in runs.js.
import { commands } from "./core.js";
import { modelLabel } from "./model_catalog.js";
import { errorText, newId } from "./dom.js";
import { ChatView } from "./chat_view.js";
import { ConfirmModal } from "./confirm_modal.js";
import { page, parts } from "./state.js";
import { wireThreadChat } from "./runs.js";
import { cancelPersist, refreshThreadList, renderThreadList } from "./thread_store.js";

// Saved chats whose views stay built while hidden (the ones shown last); the others are closed and load again
// from the store when shown, so that a long session's memory does not grow with every chat it visits.
export const hiddenChatsKept = 8;
let shownCount = 0;

export function createThread({ id, title, provider, model, persisted = false, compact } = {}) {
  const chat = new ChatView({ acceptDrops: true });
  chat.setAuthGate(!page.signedIn);
  const held = page.heldSettings;
  const thread = {
    id: id ?? newId(),
    title: title ?? "New chat",
    provider: provider ?? (held ? held.provider ?? "" : ""),
    model: model ?? (held ? held.model ?? "" : ""),
    chat,
    running: false,
    queue: [],
    persistTimer: null,
    saving: 0, // saves sent and not yet answered
    saveRefused: false, // the last save answered was refused: the store holds an older copy
    persisted,
    compactBase: 0,
    authNotice: false,
  };
  if (compact) thread.compact = compact;
  wireThreadChat(thread);
  page.openThreads.set(thread.id, thread);
  return thread;
}

export function showThread(thread) {
  const column = parts.chatColumn;
  const prev = page.visibleThread;
  if (prev && prev !== thread) {
    prev.chat.saveScroll();
    prev.chat.node.remove();
  }
  page.visibleThread = thread;
  thread.shownAt = ++shownCount;
  column.replaceChildren(thread.chat.node);
  if (parts.modelPill) thread.chat.mountControls(parts.modelPill.node);
  if (parts.modePill) thread.chat.mountControls(parts.modePill.node);
  const held = page.heldSettings;
  if (parts.modelPill) {
    parts.modelPill.setSelection({ provider: thread.provider, model: thread.model });
    parts.modelPill.setEffort(held && held.reasoningEffort ? held.reasoningEffort : "medium");
  }
  if (parts.modePill) parts.modePill.setSelection(held && held.agentMode ? held.agentMode : "none");
  parts.sidePanel.setModelLabel(modelLabel(thread.provider, thread.model));
  thread.chat.setQueue(thread.queue);
  thread.chat.setRunning(thread.running);
  thread.chat.resumeScroll();
  renderThreadList();
  thread.chat.focusInput();
}

function dropThread(thread) {
  cancelPersist(thread);
  thread.chat.node.remove();
  page.openThreads.delete(thread.id);
}

// Forgets the idle chats other than `keptId` that hold nothing worth keeping open: empty unsaved ones, and saved
// ones with no save pending, on its way or refused and no draft beyond the few shown last.
export function pruneThreads(keptId) {
  const idle = (t) => t.id !== keptId && !t.running && !t.queue.length;
  for (const thread of [...page.openThreads.values()]) {
    if (!idle(thread) || thread.persisted) continue;
    if (thread.chat.snapshotForStorage().length) continue;
    dropThread(thread);
  }
  const closable = [...page.openThreads.values()]
    .filter((t) => idle(t) && t.persisted && !t.persistTimer && !t.saving && !t.saveRefused && !t.chat.hasDraft())
    .sort((a, b) => (b.shownAt ?? 0) - (a.shownAt ?? 0));
  for (const thread of closable.slice(hiddenChatsKept)) dropThread(thread);
}

export function newChat() {
  const thread = createThread();
  showThread(thread);
  if (page.authKnown && !page.signedIn) parts.account.showAuthNotice(thread);
  pruneThreads(thread.id);
  return thread;
}

export async function openThread(id) {
  if (page.visibleThread && page.visibleThread.id === id) return;
  const thread = page.openThreads.get(id) ?? (await loadThread(id));
  if (!thread) return;
  showThread(thread);
  pruneThreads(thread.id);
}

// A stored chat made an open thread, or null when it could not be loaded.
async function loadThread(id) {
  const project = page.projectPath;
  let stored;
  try {
    stored = await commands.loadThread(project, id);
  } catch {
    return null;
  }
  if (!stored || typeof stored !== "object") return null;
  // A chat of a project that was left while it loaded is not opened in the next one.
  if (page.projectPath !== project) return null;
  // Opened again while it loaded (a second click): the first copy stays the only one.
  const open = page.openThreads.get(id);
  if (open) return open;
  // Missing provider and model take the settings' values in createThread.
  const thread = createThread({
    id: stored.id ?? id,
    title: typeof stored.title === "string" ? stored.title : "New chat",
    provider: stored.provider ?? undefined,
    model: stored.model ?? undefined,
    compact: stored.compact ?? undefined,
    persisted: true,
  });
  thread.chat.restore(Array.isArray(stored.messages) ? stored.messages : []);
  return thread;
}

export async function deleteChat(id) {
  const thread = page.openThreads.get(id);
  const yes = await ConfirmModal({
    title: "Delete this chat?",
    message: thread
      ? `“${thread.title}” and all its messages will be gone. This can't be undone.`
      : "This chat and all its messages will be gone. This can't be undone.",
    confirmLabel: "Delete chat",
  });
  if (!yes) return;
  const wasVisible = page.visibleThread === thread && !!thread;
  // Forget the chat before anything is awaited, so that the end of its run cannot save it again.
  if (thread) dropThread(thread);
  if (thread && thread.running) {
    try {
      await commands.stopAgent(id);
    } catch {
      // the run ends by itself or is already gone
    }
  }
  try {
    await commands.deleteThread(page.projectPath, id);
  } catch {
    // the list below shows what is left
  }
  if (wasVisible) {
    page.visibleThread = null;
    newChat();
  }
  await refreshThreadList();
}

export async function renameChat(id, title) {
  try {
    await commands.renameThread(page.projectPath, id, title);
  } catch {
    // the list below shows the stored title
  }
  const thread = page.openThreads.get(id);
  if (thread) thread.title = title;
  await refreshThreadList();
}

export async function deleteAllChats() {
  const yes = await ConfirmModal({
    title: "Delete all chats?",
    message: "Every chat in this project and all its messages will be gone. This can't be undone.",
    confirmLabel: "Delete all chats",
  });
  if (!yes) return;
  for (const thread of page.openThreads.values()) {
    if (thread.running) commands.stopAgent(thread.id).catch(() => {});
  }
  closeAllThreads();
  try {
    await commands.deleteAllThreads(page.projectPath);
  } catch {
    // the list below shows what is left
  }
  newChat();
  await refreshThreadList();
}

function closeAllThreads() {
  for (const thread of [...page.openThreads.values()]) dropThread(thread);
  page.visibleThread = null;
}

const anyRunning = () => [...page.openThreads.values()].some((t) => t.running);

export function openProjectBrowser(mode) {
  if (anyRunning() || !parts.folderBrowser) return;
  parts.folderBrowser.open(mode, page.projectPath);
}

async function changeProject(step) {
  if (anyRunning()) return;
  let project;
  let settings;
  try {
    project = await step();
    settings = await commands.getSettings();
  } catch (err) {
    // The open chats stay in the project they were saved in.
    showFailureInChat(errorText(err));
    return;
  }
  page.projectPath = project;
  page.heldSettings = settings;
  closeAllThreads();
  await refreshThreadList();
  if (parts.sidebar) parts.sidebar.setProjects(page.heldSettings.recentProjects || [], page.projectPath);
  newChat();
}

export function switchProject(path) {
  return changeProject(() => commands.openProject(path));
}

export function createAndSwitchProject(parent, name) {
  return changeProject(() => commands.createProject(parent, name));
}

export function showFailureInChat(text) {
  const thread = page.visibleThread;
  if (!thread) return;
  thread.chat.addUser(text, []);
  thread.chat.addAssistant();
  thread.chat.handleEvent({ kind: "error", session_id: thread.id, message: text });
}
