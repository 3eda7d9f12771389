// What the agent's browser actions do inside a document the page may script: element selectors and
// descriptions, the read of a page, target lookup, and synthetic mouse and key events.
import { keyInfo } from "./panel_rules.js";
import { designPick } from "../../src/browser/page/design_script.js";
import { readDocument } from "../../src/browser/page/element_records.js";
import { cut, labelOf, selectorFor } from "../../src/browser/page/selectors.js";
import { findElement } from "../../src/browser/page/target_lookup.js";

export { readDocument, selectorFor };

// "tag" and the first 60 code units of its label (aria-label, placeholder or text) in double quotes.
export function describe(element) {
  const tag = element.tagName.toLowerCase();
  const text = labelOf(element, false);
  return text ? `${tag} "${cut(text, 60)}"` : tag;
}

// An element picked or hovered in design mode, measured in its frame's viewport.
export function designPickOf(element) {
  return designPick(element, element.outerHTML, false);
}

const trimmed = (v) => (typeof v === "string" ? v.trim() : "");

// The element by selector, name, text (when allowed) or, failing those, at the point x, y; null for none.
export function findTarget(doc, args, allowText) {
  const a = args || {};
  const match = findElement(doc, {
    selector: trimmed(a.selector),
    name: trimmed(a.name),
    text: allowText ? trimmed(a.text) : "",
  });
  if (match) return match;
  if (Number.isFinite(a.x) && Number.isFinite(a.y)) return doc.elementFromPoint(a.x, a.y);
  return null;
}

// The mouse sequence of a click at a point; answers whether the click was not cancelled.
export function dispatchMouse(element, x, y) {
  const view = element.ownerDocument.defaultView;
  const fire = (type, buttons, bubbles = true) =>
    element.dispatchEvent(
      new view.MouseEvent(type, { bubbles, cancelable: true, composed: true, view, clientX: x, clientY: y, button: 0, buttons }),
    );
  fire("mouseover", 0);
  fire("mouseenter", 0, false);
  fire("mousemove", 1);
  fire("mousedown", 1);
  try {
    element.focus();
  } catch {
    // not focusable
  }
  fire("mouseup", 0);
  return fire("click", 0);
}

// A link the click should follow: its resolved address, or "".
export function followedLink(element) {
  const link = element.closest("a[href]");
  if (!link) return "";
  const href = link.getAttribute("href") || "";
  if (!href || href.startsWith("#")) return "";
  return link.href || "";
}

export function dispatchKey(element, type, name) {
  const view = element.ownerDocument.defaultView;
  const info = keyInfo(name);
  const fire = (t) =>
    element.dispatchEvent(
      new view.KeyboardEvent(t, {
        bubbles: true,
        cancelable: true,
        composed: true,
        key: info.key,
        code: info.code,
        keyCode: info.keyCode,
        which: info.keyCode,
        charCode: 0,
      }),
    );
  fire(type);
  if (type === "keydown" && [...info.key].length === 1) fire("keypress");
}

// The element keys go to: the focused one, else the body, else the root.
export function keyTarget(doc) {
  return doc.activeElement || doc.body || doc.documentElement;
}

export function isEditable(element) {
  return element.tagName === "INPUT" || element.tagName === "TEXTAREA" || element.isContentEditable;
}

// One typed character: key events around the text change and its input event.
export function typeChar(element, ch, editable) {
  const view = element.ownerDocument.defaultView;
  dispatchKey(element, "keydown", ch);
  if (editable) {
    if (element.tagName === "INPUT" || element.tagName === "TEXTAREA") element.value += ch;
    else element.textContent += ch;
    let event;
    try {
      event = new view.InputEvent("input", { bubbles: true, composed: true, data: ch, inputType: "insertText" });
    } catch {
      event = new view.Event("input", { bubbles: true });
    }
    element.dispatchEvent(event);
  }
  dispatchKey(element, "keyup", ch);
}
