// What the agent's browser actions do inside a document the page may script: element selectors and
// descriptions, the read of a page, target lookup, and synthetic mouse and key events.
import { cutText, keyInfo, pageText, squash } from "./panel_rules.js";

const VALID_ID = /^[A-Za-z][A-Za-z0-9_:.-]*$/;

export function selectorFor(element) {
  const id = element.getAttribute("id");
  if (id && VALID_ID.test(id)) return "#" + id;
  const tag = element.tagName.toLowerCase();
  const name = element.getAttribute("name");
  if (name) return `${tag}[name="${name.replace(/"/g, '\\"')}"]`;
  const steps = [];
  let node = element;
  while (node && node.nodeType === 1 && node.tagName.toLowerCase() !== "html" && steps.length < 5) {
    const nodeId = node.getAttribute("id");
    if (nodeId && VALID_ID.test(nodeId)) {
      steps.unshift("#" + nodeId);
      break;
    }
    let step = node.tagName.toLowerCase();
    const parent = node.parentElement;
    if (parent) {
      const same = [...parent.children].filter((c) => c.tagName === node.tagName);
      if (same.length > 1) step += `:nth-of-type(${same.indexOf(node) + 1})`;
    }
    steps.unshift(step);
    node = parent;
  }
  return steps.join(" > ");
}

// The first non-empty of aria-label, placeholder (and, when asked, title) and the text content, squashed.
export function labelOf(element, withTitle = false) {
  const names = withTitle ? ["aria-label", "placeholder", "title"] : ["aria-label", "placeholder"];
  for (const n of names) {
    const v = squash(element.getAttribute(n));
    if (v) return v;
  }
  return squash(element.textContent);
}

export function describe(element) {
  const tag = element.tagName.toLowerCase();
  const text = labelOf(element);
  return text ? `${tag} "${cutText(text, 60)}"` : tag;
}

// An element picked or hovered in design mode, measured in its frame's viewport.
export function designPickOf(element) {
  const r = element.getBoundingClientRect();
  const view = element.ownerDocument.defaultView;
  const html = squash(element.outerHTML);
  return {
    selector: selectorFor(element),
    tag: element.tagName ? element.tagName.toLowerCase() : "element",
    label: cutText(labelOf(element), 80),
    html: cutText(html, 700, "..."),
    x: Math.round(r.left),
    y: Math.round(r.top),
    width: Math.round(r.width),
    height: Math.round(r.height),
    pageX: Math.round(r.left + (view ? view.scrollX : 0)),
    pageY: Math.round(r.top + (view ? view.scrollY : 0)),
  };
}

const INTERACTIVE =
  "a[href], button, input, select, textarea, [role='button'], [role='link'], [role='tab'], [onclick], " +
  "[contenteditable='true'], [tabindex]:not([tabindex='-1'])";

// Values of fields that hold secrets are never read out.
function secretField(element) {
  if (element.tagName === "INPUT" && (element.getAttribute("type") || "").toLowerCase() === "password") return true;
  const ac = (element.getAttribute("autocomplete") || "").trim().toLowerCase();
  return ac.startsWith("cc-") || ac === "one-time-code";
}

function elementRecord(element) {
  const view = element.ownerDocument.defaultView;
  const r = element.getBoundingClientRect();
  let visible = r.width > 1 && r.height > 1;
  try {
    const style = view.getComputedStyle(element);
    visible = visible && style.visibility !== "hidden" && style.display !== "none";
  } catch {
    // an unreadable style counts as visible
  }
  let tag = element.tagName.toLowerCase();
  if (tag === "input") tag = `input[${element.getAttribute("type") || "text"}]`;
  const label = cutText(labelOf(element, true), 80);
  const record = {
    selector: selectorFor(element),
    tag,
    label,
    visible,
    x: Math.round(r.left + r.width / 2),
    y: Math.round(r.top + r.height / 2),
  };
  const name = element.getAttribute("name");
  if (name) record.name = name;
  if (typeof element.value === "string" && element.value && !secretField(element)) {
    record.value = cutText(element.value, 60);
  }
  if (element.disabled === true) record.disabled = true;
  return record;
}

export function readDocument(doc, limit) {
  const text = pageText(doc.body ? doc.body.innerText : "");
  const elements = [...doc.querySelectorAll(INTERACTIVE)].slice(0, limit).map(elementRecord);
  return { title: doc.title || "", text, elements };
}

function byText(doc, wanted) {
  const all = doc.getElementsByTagName("*");
  if (all.length > 8000) return null;
  const exact = [];
  const partial = [];
  for (const element of all) {
    const t = squash(element.textContent).toLowerCase();
    if (!t) continue;
    if (t === wanted) exact.push(element);
    else if (t.includes(wanted)) partial.push(element);
  }
  const found = exact.length ? exact : partial;
  if (!found.length) return null;
  const sized = found.map((e, i) => [e.getElementsByTagName("*").length, i, e]);
  sized.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const best = sized[0][2];
  return best.closest("button, a, [role='button'], input, select, textarea") || best;
}

const text = (v) => (typeof v === "string" ? v.trim() : "");

export function findTarget(doc, args, allowText) {
  const a = args || {};
  const selector = text(a.selector);
  if (selector) {
    let match;
    try {
      match = doc.querySelector(selector);
    } catch {
      throw new Error(`"${selector}" is not a valid CSS selector`);
    }
    if (match) return match;
  }
  const name = text(a.name);
  if (name) {
    const match =
      [...doc.querySelectorAll("[name]")].find((e) => e.getAttribute("name") === name) || doc.getElementById(name);
    if (match) return match;
  }
  if (allowText && text(a.text)) {
    const match = byText(doc, text(a.text).toLowerCase());
    if (match) return match;
  }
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
