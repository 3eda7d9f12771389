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
  // The side panel lives elsewhere; until it exists these calls do nothing.
  sidePanel: {
    open() {},
    toggle() {},
    isOpen: () => false,
    refitWidth() {},
    setModelLabel() {},
    resumeControl() {},
    ownsSession: () => false,
    handleEvent() {},
    failRun() {},
  },
  account: {
    showAuthNotice() {},
    refreshRuntimeKeys() {},
  },
};
