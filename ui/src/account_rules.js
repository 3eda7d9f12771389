// The page's wording for the account service's failures.

const FRIENDLY = [
  [["invalid login credentials"], "Email or password is incorrect."],
  [["email not confirmed"], "Please confirm your email first - check your inbox for the link."],
  [["already registered"], "That email already has an account - log in instead."],
  [["password should be at least"], "That password is too short - use at least 6 characters."],
  [["rate", "too many"], "Too many attempts - please wait a minute and try again."],
  // "Load failed" is how this platform's web view words a request that never got an answer.
  [["failed to fetch", "network", "load failed"], "Can't reach the server - check your connection and try again."],
];

// The page's wording for a message of the service; an unknown message is shown unchanged.
export function friendlyAuthError(message) {
  const text = String(message ?? "");
  const lower = text.toLowerCase();
  for (const [needles, wording] of FRIENDLY) {
    if (needles.some((n) => lower.includes(n))) return wording;
  }
  return text;
}
