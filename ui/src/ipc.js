// The page's client of the core. Calls travel as window messages to the bridge that the shell injects
// into its own script world (top frame only); answers and core events come back the same way.
//   invoke(cmd, args)       -> Promise of the answer; rejects with the core's error text
//   listen(event, handler)  -> Promise of an unlisten function; handler gets {event, payload}
//   getVersion()            -> the application version
//   currentWindow()         -> { show(), setFocus() } for window "main"
//   checkUpdate()           -> the updater's newer version ({version, currentVersion, body, date,
//                              downloadAndInstall(onEvent)}) or null
//   cancelUpdate()          -> ends the update download under way (its downloadAndInstall rejects)
//   restartApp()            -> restarts the program

const pending = new Map();
const listeners = new Map();
let nextId = 1;

function post(message) {
  window.postMessage(message, location.origin);
}

window.addEventListener("message", (e) => {
  if (e.source !== window || e.origin !== location.origin) return;
  const m = e.data;
  if (!m || typeof m !== "object") return;
  if (m.tessa === "reply") {
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value);
    else call.reject(typeof m.value === "string" ? m.value : String(m.value));
  } else if (m.tessa === "event") {
    const handlers = listeners.get(m.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event: m.event, payload: m.payload });
      } catch (err) {
        console.error(err);
      }
    }
  }
});

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    post({ tessa: "invoke", id, cmd, args });
  });
}

export async function listen(event, handler) {
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  handlers.add(handler);
  try {
    await invoke("plugin:event|listen", { event });
  } catch (err) {
    handlers.delete(handler);
    throw err;
  }
  return () => {
    handlers.delete(handler);
  };
}

export function getVersion() {
  return invoke("plugin:app|version");
}

export function currentWindow() {
  return {
    show: () => invoke("plugin:window|show"),
    setFocus: () => invoke("plugin:window|set_focus"),
  };
}

// A channel: messages the core sends for one call arrive as the event "channel:{id}".
function openChannel(onMessage) {
  const id = nextId++;
  const event = `channel:${id}`;
  listeners.set(event, new Set([({ payload }) => onMessage(payload)]));
  return { id, close: () => listeners.delete(event) };
}

export async function checkUpdate() {
  const found = await invoke("plugin:updater|check");
  if (!found) return null;
  const { rid, ...update } = found;
  return {
    ...update,
    // Progress arrives on a channel: {event: "Started", data: {contentLength}}, {event: "Progress",
    // data: {chunkLength}}, {event: "Finished"}.
    async downloadAndInstall(onEvent) {
      const channel = openChannel(onEvent);
      try {
        await invoke("plugin:updater|download_and_install", { rid, onEvent: channel.id });
      } finally {
        channel.close();
      }
    },
  };
}

export function cancelUpdate() {
  return invoke("plugin:updater|cancel");
}

export function restartApp() {
  return invoke("plugin:process|restart");
}
