// The command table: one method per core command, each sending one argument object with its keys in a fixed
// order. Keys that may be null are always sent (null when absent). A failed command rejects with the core's text.

const orNull = (v) => (v === undefined ? null : v);

export function createCommands(invoke) {
  const call = (cmd, args) => invoke(cmd, args);
  return {
    createProject: (parent, name) => call("create_project", { parent, name }),
    openProject: (path) => call("open_project", { path }),
    currentProject: () => call("current_project", {}),
    getSettings: () => call("get_settings", {}),
    saveSettings: (settings) => call("save_settings", { ...settings }),
    saveApiKey: (provider, key) => call("save_api_key", { provider, key }),
    getApiKeyStatus: (provider) => call("get_api_key_status", { provider }),
    clearApiKey: (provider) => call("clear_api_key", { provider }),
    setRuntimeKey: (provider, key) => call("set_runtime_key", { provider, key }),
    testConnection: (model) => call("test_connection", { model: orNull(model) }),
    runAgent: (args) => {
      // Attachments go without their previews, and in their place after `profile` even when none were given.
      const { sessionId, prompt, history, profile, attachments, ...rest } = args;
      const sent = (attachments || []).map(({ previewDataUrl, ...kept }) => kept);
      return call("run_agent_cmd", { args: { sessionId, prompt, history, profile, attachments: sent, ...rest } });
    },
    pickFiles: () => call("pick_files", {}),
    attachFiles: (paths) => call("attach_files", { paths }),
    saveAttachment: (name, dataBase64) => call("save_attachment", { name, dataBase64 }),
    stopAgent: (sessionId) => call("stop_agent", { sessionId: orNull(sessionId) }),
    workspaceTree: () => call("workspace_tree", {}),
    readFilePreview: (path) => call("read_file_preview", { path }),
    previewServerUrl: () => call("preview_server_url", {}),
    restoreCheckpoint: (sessionId) => call("restore_checkpoint", { sessionId }),
    listThreads: (project) => call("list_threads", { project }),
    loadThread: (project, id) => call("load_thread", { project, id }),
    saveThread: (project, thread) => call("save_thread", { project, thread }),
    deleteThread: (project, id) => call("delete_thread", { project, id }),
    renameThread: (project, id, title) => call("rename_thread", { project, id, title }),
    deleteAllThreads: (project) => call("delete_all_threads", { project }),
    browseDirs: (path) => call("browse_dirs", { path: orNull(path) }),
    createFolder: (parent, name) => call("create_folder", { parent, name }),
    imageDataUrl: (path) => call("read_image_data_url", { path }),
    copyImage: (path) => call("copy_image_to_clipboard", { path }),
    saveImageAs: (source, suggestedName) =>
      call("save_image_as", { source, suggestedName: orNull(suggestedName) }),
    openExternal: (url) => call("open_external", { url }),
    browserResult: (id, ok, result, error) =>
      call("browser_result", { id, ok, result: orNull(result), error: orNull(error) }),
    capturePanePng: () => call("capture_pane_png", {}),
    respondPiUi: (id, answer) => call("pi_ui_response", { id, answer }),
    paneBrowserOpen: (url, x, y, width, height) => call("pane_browser_open", { url, x, y, width, height }),
    paneBrowserBounds: (x, y, width, height) => call("pane_browser_bounds", { x, y, width, height }),
    paneBrowserNavigate: (url) => call("pane_browser_navigate", { url }),
    paneBrowserHistory: (action) => call("pane_browser_history", { action }),
    paneBrowserVisible: (visible) => call("pane_browser_visible", { visible }),
    paneBrowserClose: () => call("pane_browser_close", {}),
    paneBrowserPaused: (paused) => call("pane_browser_paused", { paused }),
    paneBrowserOverlay: (visible) => call("pane_browser_overlay", { visible }),
    paneBrowserState: () => call("pane_browser_state", {}),
    paneDesignSet: (on) => call("pane_design_set", { on }),
    paneDesignPoll: () => call("pane_design_poll", {}),
    paneDesignShot: (x, y, width, height) => call("pane_design_shot", { x, y, width, height }),
    debugLog: (message) => call("debug_log", { message }).catch(() => undefined),
    piStatus: () => call("pi_status", {}),
    piInstall: (source) => call("pi_install_package", { source }),
    piRemove: (source) => call("pi_remove_package", { source }),
    piCatalog: () => call("pi_catalog", {}),
    piInstallMany: (sources) => call("pi_install_many", { sources }),
  };
}
