// The page's side of the user's account: the signed-in state, the sign-in notice of empty chats and the
// hand-over of provider keys. This is the minimal form used until the account service client is wired in:
// a session kept in local storage under "tessarivolta-account" is taken as signed in; there is no dialog, no
// sign-out and no key refresh yet.
import { el } from "./dom.js";
import { page } from "./state.js";

const STORAGE_KEY = "tessarivolta-account";

function storedSession() {
  try {
    const raw = localStorage.getItem(STORAGE_KEY);
    const session = raw ? JSON.parse(raw) : null;
    return session && typeof session === "object" && session.user ? session : null;
  } catch {
    return null;
  }
}

export function createAccount() {
  const panel = el("section", "account-panel");
  panel.hidden = true;

  function showAuthNotice(thread) {
    if (thread.authNotice) return;
    thread.authNotice = true;
    thread.chat.addNotice({
      kind: "auth",
      title: "Log in to start building",
      lines: [
        "The AI models come with your TESSARIVOLTA account.",
        "Use the same account as on the website, or create one there.",
      ],
      actionLabel: "Log in",
    });
  }

  function handleAuthState(session) {
    page.signedIn = !!session;
    page.authKnown = true;
    for (const thread of page.openThreads.values()) {
      thread.chat.setAuthGate(!page.signedIn);
      if (page.signedIn) {
        thread.chat.dismissAuthNotice();
        thread.authNotice = false;
      }
    }
    const visible = page.visibleThread;
    if (!page.signedIn && visible && !visible.chat.snapshotForStorage().length) showAuthNotice(visible);
  }

  return {
    panel,
    showAuthNotice,
    refreshRuntimeKeys() {},
    start() {
      handleAuthState(storedSession());
    },
  };
}
