// Page-wide state shared by the page's modules.
export const page = {
  projectPath: null,
  heldSettings: null,
  threadSummaries: [],
  openThreads: new Map(),
  visibleThread: null,
  signedIn: false,
  authKnown: false,
};

// Components other modules reach through the page: filled in once at start-up.
export const parts = {
  sidebar: null,
  modelPill: null,
  modePill: null,
  folderBrowser: null,
  chatColumn: null,
  sidePanel: null,
  account: {
    showAuthNotice() {},
    refreshRuntimeKeys() {},
  },
};
