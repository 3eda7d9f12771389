// The element an action aims at: by selector, by name, by its text, or the spot at a point.
import { labelOf, selectorFor, squash, tagOf } from "./selectors.js";

export const NOTHING_MATCHED =
  "nothing matched; call browser_read first and click by the selector it lists, or give text or x/y";

// The innermost element carrying the text (exact matches before partial ones), or the control around it.
// A document of more than 8000 elements is not searched.
export function byText(doc, wanted) {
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
  const pool = exact.length ? exact : partial;
  if (!pool.length) return null;
  const ranked = pool.map((e, i) => [e.getElementsByTagName("*").length, i, e]);
  ranked.sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const best = ranked[0][2];
  return best.closest("button, a, [role='button'], input, select, textarea") || best;
}

// The first of: the selector's first match (an invalid selector throws its message), the element whose
// name attribute is `name`, else the one with that id, and the text search with `text`. Empty texts skip
// their rule; nothing found gives null.
export function findElement(doc, { selector, name, text }) {
  if (selector) {
    let match;
    try {
      match = doc.querySelector(selector);
    } catch (e) {
      throw new Error('"' + selector + '" is not a valid CSS selector');
    }
    if (match) return match;
  }
  if (name) {
    const match =
      Array.prototype.find.call(doc.querySelectorAll("[name]"), (e) => e.getAttribute("name") === name) ||
      doc.getElementById(name);
    if (match) return match;
  }
  const wanted = text ? text.trim().toLowerCase() : "";
  return wanted ? byText(doc, wanted) : null;
}

// The pane's lookup: {selector, label, tag, x, y, editable} of the element, scrolled into view and taken
// at its centre; for a bare point the element there (tag "point" when there is none) at the point as
// given; or {error}.
export function lookupTarget(a) {
  const asText = (v) => (v ? String(v) : "");
  let element;
  try {
    element = findElement(document, { selector: asText(a.selector), name: asText(a.name), text: asText(a.text) });
  } catch (e) {
    return { error: e.message };
  }
  if (!element && Number.isFinite(a.x) && Number.isFinite(a.y)) {
    const hit = document.elementFromPoint(a.x, a.y);
    return {
      selector: hit ? selectorFor(hit) : "",
      label: hit ? labelOf(hit) : "",
      tag: hit ? hit.tagName.toLowerCase() : "point",
      x: a.x,
      y: a.y,
      editable: false,
    };
  }
  if (!element) return { error: NOTHING_MATCHED };
  try {
    element.scrollIntoView({ block: "center", inline: "center" });
  } catch (e) {
    // a fixed element stays where it is
  }
  const r = element.getBoundingClientRect();
  const tag = element.tagName.toLowerCase();
  return {
    selector: selectorFor(element),
    label: labelOf(element),
    tag: tagOf(element),
    x: r.left + r.width / 2,
    y: r.top + r.height / 2,
    editable: tag === "input" || tag === "textarea" || element.isContentEditable === true,
  };
}
