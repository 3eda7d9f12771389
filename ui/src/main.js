// The page: builds the interface once, wires the components to each other and to the core, and starts up.
import "./style.css";
import { currentWindow, getVersion, listen } from "./ipc.js";
import { commands } from "./core.js";
import { el } from "./dom.js";
import { modelLabel } from "./model_catalog.js";
import { applyTheme, buildHeader, currentTheme } from "./header.js";
import { page, parts } from "./state.js";
import { Sidebar } from "./sidebar.js";
import { ModelPill, ModePill } from "./pickers.js";
import { FolderBrowserModal } from "./folder_browser.js";
import { routeAgentEvent, sendDesignRequest, sendSideChat } from "./runs.js";
import { SidePanel } from "./side_panel.js";
import { engineDialogQueue } from "./engine_dialogs.js";
import {
  createAndSwitchProject,
  deleteAllChats,
  deleteChat,
  newChat,
  openProjectBrowser,
  openThread,
  renameChat,
  switchProject,
} from "./threads.js";
import { persistThread, refreshThreadList } from "./thread_store.js";

// The page's uptime: its high-resolution clock, which starts with the page's load.
const uptime = () => Math.round(performance.now());

function logStep(label) {
  commands.debugLog(`${label} @${uptime()}ms`);
}

// Modules the first layout does not need, set up while the page's first calls to the core are under way: the
// account (its panel, dialog and the hosted service's client library, two thirds of the script) and the update
// prompt. They stay inside the one script; only their start waits.
const accountModule = import("./account.js");
const updateModule = import("./update.js");

async function timeStep(label, step) {
  const start = performance.now();
  const value = await step();
  commands.debugLog(`${label} took ${Math.round(performance.now() - start)}ms`);
  return value;
}

// 1-3: first line, a pane left from an earlier load closed, the heartbeat.
logStep("js: module start");
commands.paneBrowserClose().catch(() => {});
let beat = 0;
const heartbeat = setInterval(() => {
  beat += 1;
  logStep(`hb ${beat}`);
  if (beat >= 40) clearInterval(heartbeat);
}, 250);

// 5-6: the shell, the side panel, the folder browser.
const app = document.getElementById("app");
const shell = el("div", "app-shell");
app.append(shell);
const sidePanel = new SidePanel();
parts.sidePanel = sidePanel;
const folderBrowser = new FolderBrowserModal(switchProject, createAndSwitchProject);
document.body.append(folderBrowser.node);
parts.folderBrowser = folderBrowser;

// 7: the account (its module arrives while the page starts; see startAccount).
window.addEventListener("focus", () => parts.account?.refreshRuntimeKeys());

// 8: header buttons, keyboard, pickers.
const baseSettings = (s) => ({
  provider: s.provider,
  model: s.model,
  baseUrl: s.baseUrl ?? null,
  maxIterations: s.maxIterations,
});

async function saveSettings(changes) {
  const held = page.heldSettings;
  page.heldSettings = await commands.saveSettings({ ...baseSettings(held), ...changes });
  return page.heldSettings;
}

function updatePanelToggle() {
  const open = parts.sidePanel.isOpen();
  header.panelBtn.classList.toggle("active", open);
  header.panelBtn.title = open ? "Hide the panel" : "Show the panel";
}

const header = buildHeader({
  onSidebar: () => {
    const collapsed = parts.sidebar.toggleCollapsed();
    parts.sidePanel.refitWidth();
    return collapsed;
  },
  onPanel: () => {
    parts.sidePanel.toggle();
    updatePanelToggle();
  },
  onTheme: () => {
    const next = currentTheme() === "dark" ? "light" : "dark";
    applyTheme(header.themeBtn, next);
    if (page.heldSettings) saveSettings({ theme: next }).catch(() => {});
  },
  onUpdate: () => updateModule.then((m) => m.openUpdateGate()),
  showPanelButton: true,
});
sidePanel.onClose = () => updatePanelToggle();

document.addEventListener("keydown", (e) => {
  if (!e.ctrlKey) return;
  const key = e.key.toLowerCase();
  if (e.altKey && key === "s") {
    e.preventDefault();
    parts.sidePanel.open("sidechat");
    updatePanelToggle();
  } else if (!e.altKey && key === "t") {
    e.preventDefault();
    parts.sidePanel.open("browser");
    updatePanelToggle();
  }
});

async function onModelChosen(choice) {
  const held = page.heldSettings;
  if (!held) return;
  const thread = page.visibleThread;
  const previous = thread
    ? { provider: thread.provider, model: thread.model }
    : { provider: held.provider, model: held.model };
  if (thread) {
    thread.provider = choice.provider;
    thread.model = choice.model;
  }
  parts.sidePanel.setModelLabel(modelLabel(choice.provider, choice.model));
  try {
    await commands
      .saveSettings({
        provider: choice.provider,
        model: choice.model,
        baseUrl: choice.provider === held.provider ? held.baseUrl ?? null : null,
        maxIterations: held.maxIterations,
        theme: held.theme,
      })
      .then((saved) => {
        page.heldSettings = saved;
      });
  } catch {
    if (thread) {
      thread.provider = previous.provider;
      thread.model = previous.model;
    }
    parts.sidePanel.setModelLabel(modelLabel(previous.provider, previous.model));
    modelPill.setSelection(previous);
    modelPill.setError("Model not saved");
    return;
  }
  if (thread) {
    thread.chat.setContextLimit(choice.model);
    persistThread(thread);
  }
}

async function onEffortChosen(effort) {
  if (!page.heldSettings) return;
  try {
    await saveSettings({ reasoningEffort: effort });
  } catch {
    modelPill.setEffort(page.heldSettings.reasoningEffort ?? "medium");
  }
}

async function onModeChosen(mode) {
  if (!page.heldSettings) return;
  await saveSettings({ agentMode: mode }).catch(() => {});
}

const modelPill = new ModelPill(onModelChosen, onEffortChosen);
const modePill = new ModePill(onModeChosen);
parts.modelPill = modelPill;
parts.modePill = modePill;

// 9: header, main area, sidebar.
shell.append(header.node);
const mainArea = el("div", "main-area");
const chatColumn = el("div", "chat-column");
parts.chatColumn = chatColumn;
mainArea.append(chatColumn, sidePanel.node);
shell.append(mainArea);
const sidebar = new Sidebar({
  onNewChat: newChat,
  onSelectThread: openThread,
  onDeleteThread: deleteChat,
  onDeleteAllThreads: deleteAllChats,
  onRenameThread: renameChat,
  onOpenProjectBrowser: openProjectBrowser,
  onOpenProject: switchProject,
});
parts.sidebar = sidebar;
mainArea.prepend(sidebar.node);

// 10: the side panel's callbacks.
sidePanel.onSend = sendSideChat;
sidePanel.onDesignRequest = sendDesignRequest;
sidePanel.onStop = (sessionId) => {
  commands.stopAgent(sessionId || null).catch(() => {});
};
sidePanel.onOpenExternal = (url) => {
  commands.openExternal(url).catch(() => {});
};

// Links in answers open in the system browser (also with the middle button); the page never navigates away.
function openLink(e) {
  const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
  if (!link) return;
  e.preventDefault();
  const href = link.getAttribute("href");
  if (/^https?:\/\//i.test(href)) commands.openExternal(href).catch(() => {});
}
document.addEventListener("click", openLink);
document.addEventListener("auxclick", (e) => {
  if (e.button === 1) openLink(e);
});

// 11: events.
const engineDialogs = engineDialogQueue((id, answer) => commands.respondPiUi(id, answer));
listen("pi-ui-request", (e) => engineDialogs.push(e.payload)).catch(() => {});
listen("agent-event", (e) => routeAgentEvent(e.payload)).catch(() => {});

// 12-13: show the window at the latest after 5 s; start.
let shown = false;
function showMainWindow() {
  if (shown) return;
  shown = true;
  const win = currentWindow();
  win.show().catch(() => {});
  win.setFocus().catch(() => {});
}
setTimeout(showMainWindow, 5000);

getVersion()
  .then((v) => {
    header.versionText.textContent = "v" + v;
  })
  .catch(() => {});

async function startPage() {
  logStep("js: module ready");
  page.heldSettings = await timeStep("ipc getSettings", () => commands.getSettings());
  const s = page.heldSettings;
  applyTheme(header.themeBtn, s.theme ?? "light");
  modelPill.setSelection({ provider: s.provider, model: s.model });
  modePill.setSelection(s.agentMode ?? "none");
  modelPill.setEffort(s.reasoningEffort ?? "medium");
  parts.sidePanel.setModelLabel(modelLabel(s.provider, s.model));
  page.projectPath = await timeStep("ipc currentProject", () => commands.currentProject());
  sidebar.setProjects(s.recentProjects ?? [], page.projectPath);
  await timeStep("ipc listThreads", () => refreshThreadList());
  newChat();
  const { startUpdatePolling } = await updateModule;
  startUpdatePolling((version) => {
    header.updatePill.hidden = false;
    header.updatePill.title = `Update to v${version}`;
  });
  logStep("js: init done");
}

// The account's panel and its session reports, in place before the window shows.
async function startAccount() {
  const { createAccount } = await accountModule;
  const account = createAccount();
  parts.account = account;
  sidebar.mountAboveActions(account.panel);
  account.start();
}

// Whatever happened, the window shows once the page has started and the account is in place.
Promise.allSettled([startAccount(), startPage()]).then(showMainWindow);
