// The client of the hosted account service and the page's operations on it: sign-in, sign-up, sign-out, the
// session reports, and the remote procedure that yields a provider's key for the signed-in user.
// The service's address, its publishable key and the website's address are build settings (empty when the
// build was made without them); without the first two the service is "not configured" and every operation
// fails or reports no session.
import { createClient } from "@supabase/supabase-js";
import { friendlyAuthError } from "./account_rules.js";

/* global __TESSA_ACCOUNT_URL__, __TESSA_ACCOUNT_KEY__, __TESSA_WEBSITE_URL__ */
const SERVICE_URL = typeof __TESSA_ACCOUNT_URL__ === "string" ? __TESSA_ACCOUNT_URL__.trim() : "";
const SERVICE_KEY = typeof __TESSA_ACCOUNT_KEY__ === "string" ? __TESSA_ACCOUNT_KEY__.trim() : "";
const WEBSITE_URL = typeof __TESSA_WEBSITE_URL__ === "string" ? __TESSA_WEBSITE_URL__.trim() : "";

export const STORAGE_KEY = "tessarivolta-account";
export const NOT_CONFIGURED = "The account service is not configured.";

function makeClient() {
  if (!SERVICE_URL || !SERVICE_KEY) return null;
  try {
    return createClient(SERVICE_URL, SERVICE_KEY, {
      auth: {
        storageKey: STORAGE_KEY,
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
      },
    });
  } catch {
    // A malformed address: the page runs as if the service were not configured.
    return null;
  }
}

export const accountClient = makeClient();

export function accountConfigured() {
  return accountClient !== null;
}

// The website's host for the page's wording ("" when the build names no website).
export function websiteHost() {
  try {
    return WEBSITE_URL ? new URL(WEBSITE_URL).host : "";
  } catch {
    return "";
  }
}

// Where the confirmation mail of a sign-up links to, or undefined (the service's own default).
function confirmationTarget() {
  try {
    return WEBSITE_URL ? new URL("/account.html", WEBSITE_URL).href : undefined;
  } catch {
    return undefined;
  }
}

const messageOf = (err) => (err && typeof err.message === "string" ? err.message : String(err));

export async function currentSession() {
  if (!accountClient) return null;
  try {
    const { data, error } = await accountClient.auth.getSession();
    return error ? null : data.session ?? null;
  } catch {
    return null;
  }
}

export async function accountSignIn(email, password) {
  if (!accountClient) throw new Error(NOT_CONFIGURED);
  let result;
  try {
    result = await accountClient.auth.signInWithPassword({ email, password });
  } catch (err) {
    throw new Error(friendlyAuthError(messageOf(err)));
  }
  if (result.error) throw new Error(friendlyAuthError(result.error.message));
  const session = result.data && result.data.session;
  if (!session) throw new Error("No session came back - please try again.");
  return session;
}

// True when the service sent a confirmation mail (no session came back).
export async function accountSignUp(email, password) {
  if (!accountClient) throw new Error(NOT_CONFIGURED);
  let result;
  try {
    result = await accountClient.auth.signUp({
      email,
      password,
      options: { emailRedirectTo: confirmationTarget() },
    });
  } catch (err) {
    throw new Error(friendlyAuthError(messageOf(err)));
  }
  if (result.error) throw new Error(friendlyAuthError(result.error.message));
  return !(result.data && result.data.session);
}

// Signs this page out. The local session goes first and the service is told afterwards, so a sign-out never
// depends on the network: the client reports it even when the service cannot be reached.
export async function accountSignOut() {
  if (!accountClient) return;
  try {
    await accountClient.auth.signOut({ scope: "local" });
  } catch {
    // dropped: the panel shows the signed-out state regardless
  }
}

// Subscribes to the client's session reports. The handler is not awaited by the client: the client holds
// its own lock while it reports, and the handler calls the client again.
export function onAuthChange(handler) {
  if (!accountClient) return;
  accountClient.auth.onAuthStateChange((event, session) => {
    Promise.resolve()
      .then(() => handler(session ?? null, event))
      .catch(() => {});
  });
}

// The signed-in user's key for one provider, or null when the service has none (or there is no session).
export async function fetchProviderKey(provider) {
  if (!accountClient) return null;
  if (!(await currentSession())) return null;
  const { data, error } = await accountClient.rpc("my_api_key", { p_provider: provider });
  if (error) throw new Error(error.message || "the key could not be fetched");
  const row = Array.isArray(data) ? data[0] : data;
  const secret = row && typeof row === "object" ? row.secret : undefined;
  if (typeof secret !== "string") return null;
  const trimmed = secret.trim();
  return trimmed ? trimmed : null;
}
