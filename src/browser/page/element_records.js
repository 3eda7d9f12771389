// A read of a page for the model: its visible text, tidied and cut at 6000 code units, and a record of
// each interactive element in document order.
import { cut, labelOf, selectorFor, tagOf } from "./selectors.js";
import { isSecretField } from "./secret_field.js";

export const INTERACTIVE =
  "a[href], button, input, select, textarea, [role='button'], [role='link'], [role='tab'], [onclick], " +
  "[contenteditable='true'], [tabindex]:not([tabindex='-1'])";

// Blanks and tabs before a line end dropped, at most one empty line, trimmed, cut at 6000.
export function pageText(raw) {
  const text = String(raw == null ? "" : raw)
    .replace(/[ \t]+$/gm, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return cut(text, 6000, "\n...(truncated)");
}

// {selector, tag, label, visible, x, y} and, when present, name, value (never a secret's) and disabled.
// A style that cannot be read counts as visible.
export function elementRecord(element) {
  const r = element.getBoundingClientRect();
  let visible = r.width > 1 && r.height > 1;
  try {
    const style = element.ownerDocument.defaultView.getComputedStyle(element);
    visible = visible && style.visibility !== "hidden" && style.display !== "none";
  } catch (e) {
    // the box alone decides
  }
  const record = {
    selector: selectorFor(element),
    tag: tagOf(element, "text"),
    label: labelOf(element),
    visible,
    x: Math.round(r.left + r.width / 2),
    y: Math.round(r.top + r.height / 2),
  };
  const name = element.getAttribute("name");
  if (name) record.name = name;
  if (typeof element.value === "string" && element.value !== "" && !isSecretField(element)) {
    record.value = cut(element.value, 60);
  }
  if (element.disabled) record.disabled = true;
  return record;
}

// {title, text, elements}: at most `max` records; an element whose record the page cannot build (a node
// taken out meanwhile) is skipped.
export function readDocument(doc, max) {
  const elements = [];
  for (const element of doc.querySelectorAll(INTERACTIVE)) {
    if (elements.length >= max) break;
    try {
      elements.push(elementRecord(element));
    } catch (e) {
      // skipped
    }
  }
  return { title: doc.title || "", text: pageText(doc.body ? doc.body.innerText : ""), elements };
}

// The pane's read: the document's read with its address, an empty path, the viewport and the hint.
export function browserRead(max) {
  const read = readDocument(document, max);
  return {
    url: location.href,
    path: "",
    title: read.title,
    text: read.text,
    elements: read.elements,
    viewport: { width: window.innerWidth, height: window.innerHeight },
    hint: "Pass an element's selector to browser_click or browser_type; text and x/y also work for clicking, and x/y reach canvas content.",
  };
}
