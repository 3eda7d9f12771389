// The update check and the update prompt: polls the shell's updater, offers a newer version in a
// window-covering prompt (UpdateGate) with its release notes, and downloads, installs and restarts.
import { button, el } from "./dom.js";
import { cancelUpdate, checkUpdate, restartApp } from "./ipc.js";

const POLL_INTERVAL_MS = 120_000;
const MIN_CHECK_GAP_MS = 15_000;

const polling = {
  gateShown: false,
  dismissedVersion: "",
  checking: false,
  lastFound: null,
  lastCheckAt: 0,
  onFound: null,
};

// First check now, then every 120 s, and on focus or visibility while the document is visible.
export function startUpdatePolling(onFound) {
  polling.onFound = onFound;
  checkForUpdate();
  setInterval(checkForUpdate, POLL_INTERVAL_MS);
  const onVisible = () => {
    if (document.visibilityState === "visible") checkForUpdate();
  };
  window.addEventListener("focus", onVisible);
  document.addEventListener("visibilitychange", onVisible);
}

export async function checkForUpdate() {
  if (polling.checking || polling.gateShown) return;
  if (Date.now() - polling.lastCheckAt < MIN_CHECK_GAP_MS) return;
  polling.checking = true;
  polling.lastCheckAt = Date.now();
  try {
    const update = await checkUpdate();
    if (!update) return;
    polling.lastFound = update;
    if (polling.onFound) polling.onFound(update.version);
    if (!polling.gateShown && update.version !== polling.dismissedVersion) new UpdateGate(update);
  } catch {
    // a failed check is silent; the next trigger tries again
  } finally {
    polling.checking = false;
  }
}

// The header pill: the prompt for the last update found.
export function openUpdateGate() {
  if (!polling.gateShown && polling.lastFound) new UpdateGate(polling.lastFound);
}

// The release notes as list items: one per non-empty line, without a leading "-", "*" or "•".
export function releaseNotes(body) {
  return (body ?? "")
    .split("\n")
    .map((line) => line.trim().replace(/^[-*•]\s*/u, ""))
    .filter((line) => line !== "");
}

export function formatMegabytes(bytes) {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

// The progress line: percent and both sizes when the total is known, else the bytes so far.
export function progressText(downloaded, total) {
  if (total > 0) {
    const fraction = Math.min(downloaded / total, 1);
    return `${Math.round(fraction * 100)}% - ${formatMegabytes(downloaded)} of ${formatMegabytes(total)}`;
  }
  return formatMegabytes(downloaded);
}

const FAILED = "The download did not finish. Check your connection, then try again.";
const DOWNLOADING = "Downloading the newest version...";

export class UpdateGate {
  constructor(update) {
    this.update = update;
    polling.gateShown = true;
    this.node = el("div", "update-gate");
    const card = el("div", "update-card");
    card.append(
      el("div", "update-kicker", "Update available"),
      el("h1", "update-title", `TESSARIVOLTA v${update.version} is ready`),
      el("p", "update-versions", `You have v${update.currentVersion}.`),
    );
    const notes = releaseNotes(update.body);
    if (notes.length) {
      const box = el("div", "update-notes");
      const list = el("ul");
      for (const note of notes) list.append(el("li", null, note));
      box.append(el("div", "update-notes-head", "What's new"), list);
      card.append(box);
    }
    this.actions = el("div", "update-actions");
    const updateBtn = button("btn primary update-btn", null, "Update");
    const laterBtn = button("btn secondary update-later", null, "Not now");
    this.actions.append(updateBtn, laterBtn);
    this.status = el("div", "update-status", DOWNLOADING);
    this.track = el("div", "update-track");
    this.fill = el("div", "update-fill");
    this.track.append(this.fill);
    this.percent = el("div", "update-percent");
    // The download can be ended while it runs; it then fails like a broken one.
    this.cancel = button("btn secondary update-cancel", null, "Cancel");
    this.retry = button("btn primary update-retry", null, "Try again");
    // After a failure the prompt can also be put off, like the action row's "Not now".
    this.retryLater = button("btn secondary update-later", null, "Not now");
    for (const n of [this.status, this.track, this.percent, this.cancel, this.retry, this.retryLater]) n.hidden = true;
    card.append(this.actions, this.status, this.track, this.percent, this.cancel, this.retry, this.retryLater);
    this.node.append(card);
    document.body.append(this.node);

    updateBtn.addEventListener("click", () => {
      this.actions.hidden = true;
      this.status.hidden = false;
      this.track.hidden = false;
      this.percent.hidden = false;
      this.install();
    });
    laterBtn.addEventListener("click", () => this.dismiss());
    this.retryLater.addEventListener("click", () => this.dismiss());
    this.retry.addEventListener("click", () => this.install());
    this.cancel.addEventListener("click", () => {
      this.cancel.disabled = true;
      cancelUpdate().catch(() => {
        this.cancel.disabled = false;
      });
    });
  }

  dismiss() {
    polling.gateShown = false;
    polling.dismissedVersion = this.update.version;
    this.node.remove();
  }

  draw() {
    const fraction = this.total > 0 ? Math.min(this.downloaded / this.total, 1) : 0;
    this.fill.style.transform = `scaleX(${fraction})`;
    this.percent.textContent = progressText(this.downloaded, this.total);
  }

  async install() {
    this.retry.hidden = true;
    this.retry.disabled = true;
    this.retryLater.hidden = true;
    // Cancel takes effect once the download has started: the core arms it when the install begins, so a
    // click before that would be forgotten.
    this.cancel.hidden = false;
    this.cancel.disabled = true;
    this.downloaded = 0;
    this.total = 0;
    this.track.hidden = false;
    this.percent.hidden = false;
    this.track.classList.remove("indeterminate");
    this.fill.style.transform = "scaleX(0)";
    this.percent.textContent = "";
    this.status.textContent = DOWNLOADING;
    try {
      await this.update.downloadAndInstall((message) => {
        if (message.event === "Started") {
          this.cancel.disabled = false;
          this.total = message.data?.contentLength ?? 0;
          this.track.classList.toggle("indeterminate", this.total === 0);
          this.draw();
        } else if (message.event === "Progress") {
          this.downloaded += message.data?.chunkLength ?? 0;
          this.draw();
        } else {
          this.cancel.hidden = true;
          this.percent.textContent = "100%";
          this.status.textContent = "Finishing up... the app will close and reopen.";
        }
      });
      this.status.textContent = "Restarting...";
      await restartApp();
    } catch {
      // Nothing is in progress any more: no empty bar under the failure.
      this.track.hidden = true;
      this.percent.hidden = true;
      this.cancel.hidden = true;
      this.track.classList.remove("indeterminate");
      this.fill.style.transform = "scaleX(0)";
      this.percent.textContent = "";
      this.status.textContent = FAILED;
      this.retry.hidden = false;
      this.retry.disabled = false;
      this.retryLater.hidden = false;
    }
  }
}
