// The account panel at the bottom of the sidebar: the signed-out block with its log-in button, or the
// signed-in block with the user's e-mail, and the sign-out button in the head row.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";

export class AccountPanel {
  // onLogin(): open the sign-in dialog; onLogout(): sign out (awaited by `signOut`).
  constructor({ onLogin, onLogout, hint }) {
    this.onLogin = onLogin;
    this.onLogout = onLogout;
    this.node = el("section", "account-panel");

    const head = el("div", "account-head");
    this.signOutBtn = button("account-icon-btn", "Sign out", makeIcon("logout", 14));
    this.signOutBtn.addEventListener("click", () => this.signOut());
    head.append(makeIcon("user", 14), el("span", "account-title", "Account"), this.signOutBtn);

    this.outBlock = el("div", "account-when-out");
    this.loginBtn = button("account-login", null, "Log in to sync");
    this.loginBtn.addEventListener("click", () => this.onLogin && this.onLogin());
    this.hint = el("div", "account-hint", hint);
    this.outBlock.append(this.loginBtn, this.hint);

    this.inBlock = el("div", "account-when-in");
    this.email = el("div", "account-email");
    this.inBlock.append(this.email, el("div", "account-status", "Synced"));

    this.node.append(head, this.outBlock, this.inBlock);
    this.setSession(null);
  }

  // Shows the signed-in state for a session, the signed-out one for null.
  setSession(session) {
    const signedIn = !!session;
    this.outBlock.hidden = signedIn;
    this.inBlock.hidden = !signedIn;
    this.signOutBtn.hidden = !signedIn;
    const email = signedIn && session.user && typeof session.user.email === "string" ? session.user.email : "";
    this.email.textContent = email || "Signed in";
    this.email.title = email || "Signed in";
  }

  // Without a configured service the panel says so and offers no log-in.
  setUnavailable(text) {
    this.loginBtn.disabled = true;
    this.hint.textContent = text;
  }

  async signOut() {
    this.signOutBtn.disabled = true;
    try {
      if (this.onLogout) await this.onLogout();
    } catch {
      // shown as signed out regardless
    } finally {
      this.signOutBtn.disabled = false;
      this.setSession(null);
    }
  }
}
