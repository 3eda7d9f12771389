// The sign-in dialog: log in with e-mail and password, or create an account (which may need a confirmation
// click in a mail first). It closes itself on success and reports the session through `onSignedIn`.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";
import { modalLayer } from "./modal_layer.js";
import { accountSignIn, accountSignUp, currentSession, websiteHost } from "./account_client.js";

const MODES = {
  login: {
    heading: "Log in",
    submit: "Log in",
    busy: "Logging in\u2026",
    switchLabel: "New here? Create one",
  },
  signup: {
    heading: "Create an account",
    submit: "Create account",
    busy: "Creating\u2026",
    switchLabel: "Already have an account? Log in",
  },
};

function fieldRow(label, input) {
  const row = el("div", "field-row");
  const tag = el("label", null, label);
  tag.htmlFor = input.id;
  row.append(tag, input);
  return row;
}

let fieldIds = 0;
function textInput(type, autocomplete) {
  const input = el("input", "text-input");
  input.type = type;
  input.autocomplete = autocomplete;
  input.required = true;
  input.id = `account-field-${++fieldIds}`;
  return input;
}

export function AccountDialog({ onSignedIn } = {}) {
  let mode = "login";
  let busy = false;

  const overlay = el("div", "modal-overlay");
  const dialog = el("div", "modal account-modal");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");

  const header = el("div", "modal-header");
  const heading = el("h2");
  const closeBtn = button("account-icon-btn", "Close", makeIcon("x", 16));
  header.append(heading, closeBtn);

  const form = el("form", "account-form");
  const email = textInput("email", "email");
  const password = textInput("password", "new-password");
  password.minLength = 6;
  const msg = el("div", "account-msg");
  const actions = el("div", "modal-actions");
  const submit = el("button", "btn primary");
  submit.type = "submit";
  const switchBtn = button("btn secondary", null, "");
  actions.append(submit, switchBtn);
  form.append(fieldRow("Email", email), fieldRow("Password", password), msg, actions);

  const host = websiteHost();
  const where = host ? `Your account on ${host} works here too.` : "Your account on the website works here too.";
  const hint = el("div", "account-hint", `${where} A new email needs one confirmation click before the first login.`);

  dialog.append(header, form, hint);
  overlay.append(dialog);

  function showMessage(text, kind) {
    msg.className = kind === "bad" || kind === "good" ? `account-msg ${kind}` : "account-msg";
    msg.textContent = text;
  }

  function drawMode() {
    const m = MODES[mode];
    heading.textContent = m.heading;
    dialog.setAttribute("aria-label", m.heading);
    submit.textContent = busy ? m.busy : m.submit;
    switchBtn.textContent = m.switchLabel;
    showMessage("", "plain");
  }

  let closed = false;
  let layer = null;
  function close() {
    if (closed) return;
    closed = true;
    layer.close();
    overlay.remove();
  }

  async function onSubmit(e) {
    e.preventDefault();
    if (busy) return;
    const address = email.value.trim();
    const secret = password.value;
    if (!address || secret.length < 6) {
      showMessage("Enter your email and a password of at least 6 characters.", "bad");
      return;
    }
    busy = true;
    submit.disabled = true;
    submit.textContent = MODES[mode].busy;
    try {
      if (mode === "login") {
        const session = await accountSignIn(address, secret);
        close();
        if (onSignedIn) onSignedIn(session);
      } else {
        const mailSent = await accountSignUp(address, secret);
        if (mailSent) {
          mode = "login";
          drawMode();
          showMessage(`Almost there - we sent a confirmation link to ${address}. Click it, then log in here.`, "good");
        } else {
          const session = await currentSession();
          close();
          if (session && onSignedIn) onSignedIn(session);
        }
      }
    } catch (err) {
      showMessage(err && err.message ? err.message : String(err), "bad");
    } finally {
      busy = false;
      submit.disabled = false;
      submit.textContent = MODES[mode].submit;
    }
  }

  closeBtn.addEventListener("click", close);
  switchBtn.addEventListener("click", () => {
    mode = mode === "login" ? "signup" : "login";
    drawMode();
    email.focus();
  });
  form.addEventListener("submit", onSubmit);

  drawMode();
  layer = modalLayer.open(overlay, close);
  email.focus();
}
