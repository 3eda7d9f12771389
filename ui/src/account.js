// The page's side of the user's account: it follows the account client's session reports (the sign-in gate
// and notice of the chats, the account panel), opens the sign-in dialog, and while signed in hands every
// catalogue provider's key to the core, on its triggers and at most once a minute (every 5 s when forced).
import { commands } from "./core.js";
import { modelCatalog } from "./model_catalog.js";
import { page } from "./state.js";
import { AccountPanel } from "./account_panel.js";
import { AccountDialog } from "./account_dialog.js";
import {
  NOT_CONFIGURED,
  accountConfigured,
  accountSignOut,
  fetchProviderKey,
  onAuthChange,
  websiteHost,
} from "./account_client.js";

const REFRESH_GAP_MS = 60_000;
const FORCED_GAP_MS = 5_000;
const REFRESH_EVERY_MS = 300_000;

const providerIds = () => modelCatalog.map((p) => p.id);

export function createAccount() {
  const host = websiteHost();
  const where = host ? `on ${host}` : "on the website";
  let lastRefreshStart = 0;
  let refreshTimer = null;
  // Set while the panel's own sign-out runs: only that sign-out stops the runs. A session that ends by
  // itself (expired, revoked elsewhere) must not undo the user's files.
  let explicitSignOut = false;
  // Counts the signed-out reports: a fetch that was under way when the session ended hands nothing over.
  let signOuts = 0;

  async function refreshRuntimeKeys(force = false) {
    if (!page.signedIn) return;
    const now = Date.now();
    if (lastRefreshStart && now - lastRefreshStart < (force ? FORCED_GAP_MS : REFRESH_GAP_MS)) return;
    lastRefreshStart = now;
    const round = signOuts;
    // Each provider on its own: a failure leaves that provider's key as it was.
    await Promise.all(
      providerIds().map(async (provider) => {
        try {
          const key = await fetchProviderKey(provider);
          if (round !== signOuts) return;
          await commands.setRuntimeKey(provider, key);
        } catch {
          // kept as it was
        }
      }),
    );
  }

  function stopKeyRefresh() {
    if (refreshTimer !== null) clearInterval(refreshTimer);
    refreshTimer = null;
  }

  function startKeyRefresh() {
    stopKeyRefresh();
    refreshRuntimeKeys();
    refreshTimer = setInterval(() => {
      if (page.signedIn) refreshRuntimeKeys();
    }, REFRESH_EVERY_MS);
  }

  const afterSignIn = () => refreshRuntimeKeys();

  function openDialog() {
    AccountDialog({ onSignedIn: afterSignIn });
  }

  const panel = new AccountPanel({
    onLogin: openDialog,
    onLogout: async () => {
      explicitSignOut = true;
      try {
        await accountSignOut();
      } finally {
        explicitSignOut = false;
      }
    },
    hint: `The same account as ${where}.`,
  });

  function showAuthNotice(thread) {
    if (!thread || thread.authNotice) return;
    thread.authNotice = true;
    thread.chat.addNotice({
      kind: "auth",
      title: "Log in to start building",
      lines: [
        "The AI models come with your TESSARIVOLTA account.",
        `Use the same account as ${where}, or create one there.`,
      ],
      actionLabel: "Log in",
    });
  }

  async function handleAuthState(session, event) {
    page.signedIn = !!session;
    page.authKnown = true;
    for (const thread of page.openThreads.values()) {
      thread.chat.setAuthGate(!page.signedIn);
      if (page.signedIn) {
        thread.chat.dismissAuthNotice();
        thread.authNotice = false;
      }
    }
    if (!page.signedIn) {
      signOuts += 1;
      stopKeyRefresh();
      if (explicitSignOut) commands.stopAgent(null).catch(() => {});
      lastRefreshStart = 0;
      for (const provider of providerIds()) commands.setRuntimeKey(provider, null).catch(() => {});
      const visible = page.visibleThread;
      if (visible && !visible.chat.snapshotForStorage().length) showAuthNotice(visible);
    }
    panel.setSession(session);
    if (session && (event === "INITIAL_SESSION" || event === "SIGNED_IN")) {
      await afterSignIn();
      startKeyRefresh();
    }
  }

  // The notice's "Log in" button, in whichever chat it is shown.
  document.addEventListener("click", (e) => {
    const target = e.target instanceof Element ? e.target.closest(".chat-notice-action") : null;
    if (target && !page.signedIn) openDialog();
  });

  return {
    panel: panel.node,
    showAuthNotice,
    refreshRuntimeKeys,
    handleAuthState,
    start() {
      if (accountConfigured()) {
        onAuthChange(handleAuthState);
      } else {
        panel.setUnavailable(NOT_CONFIGURED);
        handleAuthState(null, "INITIAL_SESSION");
      }
    },
  };
}
