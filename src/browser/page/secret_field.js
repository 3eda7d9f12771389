// Fields whose value is a secret and is never read out to the model: password inputs, and fields whose
// autocomplete names card data ("cc-" tokens) or a one-time code, in any of its token forms
// ("billing cc-number", "section-pay cc-csc", "one-time-code").
export function isSecretField(element) {
  if (element.tagName.toLowerCase() === "input" && (element.getAttribute("type") || "").trim().toLowerCase() === "password") {
    return true;
  }
  const tokens = (element.getAttribute("autocomplete") || "").trim().toLowerCase().split(/\s+/);
  return tokens.some((t) => t.startsWith("cc-") || t === "one-time-code");
}
