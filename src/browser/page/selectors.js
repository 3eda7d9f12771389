// How the agent names an element of a page: its selector, its label, and the cuts and white-space rule the
// page's texts go through. Lengths count UTF-16 code units, as the page's strings do.

// The first n code units of a text, one fewer when the last would split a surrogate pair, then `tail`
// when something was cut off.
export function cut(text, n, tail = "") {
  if (text.length <= n) return text;
  let end = n;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + tail;
}

// White-space runs made one blank, trimmed.
export function squash(text) {
  return String(text == null ? "" : text)
    .replace(/\s+/g, " ")
    .trim();
}

// An id a selector may use as it is: a letter, then letters, digits, "_", ":", "." or "-".
const USABLE_ID = /^[A-Za-z][\w:.-]*$/;

// "#id", else tag[name="..."], else a path of at most five steps up from the element (nth-of-type where the
// parent has more than one child of the tag), stopping at an ancestor with a usable id.
export function selectorFor(element) {
  const id = element.getAttribute("id");
  if (id && USABLE_ID.test(id)) return "#" + id;
  const name = element.getAttribute("name");
  if (name) return element.tagName.toLowerCase() + '[name="' + name.replace(/"/g, '\\"') + '"]';
  const steps = [];
  let node = element;
  while (node && node.nodeType === 1 && node.tagName.toLowerCase() !== "html" && steps.length < 5) {
    const nodeId = node.getAttribute("id");
    if (nodeId && USABLE_ID.test(nodeId)) {
      steps.unshift("#" + nodeId);
      break;
    }
    let step = node.tagName.toLowerCase();
    const parent = node.parentElement;
    if (parent) {
      const same = Array.prototype.filter.call(parent.children, (c) => c.tagName === node.tagName);
      if (same.length > 1) step += ":nth-of-type(" + (same.indexOf(node) + 1) + ")";
    }
    steps.unshift(step);
    node = parent;
  }
  return steps.join(" > ");
}

// The first non-empty of aria-label, placeholder, title (when asked) and the text content, squashed, at
// most 80 code units.
export function labelOf(element, withTitle = true) {
  const names = withTitle ? ["aria-label", "placeholder", "title"] : ["aria-label", "placeholder"];
  for (const n of names) {
    const v = squash(element.getAttribute(n));
    if (v) return cut(v, 80);
  }
  return cut(squash(element.textContent), 80);
}

// The tag a record shows: lower case, an input as input[type], its type "text" when `typeless` is given
// for an input without one, else the plain tag.
export function tagOf(element, typeless) {
  const tag = element.tagName.toLowerCase();
  if (tag !== "input") return tag;
  const type = element.getAttribute("type");
  if (type) return "input[" + type + "]";
  return typeless ? "input[" + typeless + "]" : tag;
}
