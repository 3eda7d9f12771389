// The page's end of the command channel, installed in window "main" before its scripts run: the page
// posts {tessa: "invoke", id, cmd, args} to itself, this hands it to the core's message handler "ipc" and
// posts the core's {tessa: "reply", id, ok, value} back. Only a page of the app's own origin gets it.
(ORIGIN) => {
  if (location.origin !== ORIGIN) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;
  const text = (err) => String(err && err.message !== undefined ? err.message : err);
  window.addEventListener("message", (e) => {
    if (e.source !== window || e.origin !== ORIGIN) return;
    const m = e.data;
    if (!m || typeof m !== "object" || m.tessa !== "invoke") return;
    const id = m.id;
    const reply = (ok, value) => window.postMessage({ tessa: "reply", id, ok, value }, ORIGIN);
    let sent;
    try {
      sent = channel.postMessage({ cmd: String(m.cmd), args: m.args === undefined ? {} : m.args });
    } catch (err) {
      reply(false, text(err));
      return;
    }
    sent.then((r) => reply(!!r.ok, r.value === undefined ? null : r.value), (err) => reply(false, text(err)));
  });
}
