#include "browser/page_scripts.h"

namespace tessa::browser {

// Helpers shared by both function scripts (each script carries its own copy, as the page sees only
// the text it is handed). Cuts keep UTF-16 surrogate pairs whole.
#define TESSA_PAGE_HELPERS                                                                                     \
  "const cut = (s, n) => { if (s.length <= n) return s; let k = n;"                                            \
  "  const c = s.charCodeAt(k - 1); if (c >= 0xD800 && c <= 0xDBFF) k -= 1; return s.slice(0, k); };"          \
  "const idOk = (id) => /^[A-Za-z][\\w:.-]*$/.test(id);"                                                       \
  "const selectorFor = (el) => {"                                                                              \
  "  if (el.id && idOk(el.id)) return '#' + el.id;"                                                            \
  "  const name = el.getAttribute && el.getAttribute('name');"                                                 \
  "  if (name) return el.tagName.toLowerCase() + '[name=\"' + name.replace(/\"/g, '\\\\\"') + '\"]';"          \
  "  const steps = []; let node = el;"                                                                         \
  "  while (node && node.tagName && node.tagName.toLowerCase() !== 'html' && steps.length < 5) {"              \
  "    if (node.id && idOk(node.id)) { steps.unshift('#' + node.id); break; }"                                 \
  "    let step = node.tagName.toLowerCase(); const parent = node.parentElement;"                              \
  "    if (parent) { const same = Array.from(parent.children).filter((c) => c.tagName === node.tagName);"      \
  "      if (same.length > 1) step += ':nth-of-type(' + (same.indexOf(node) + 1) + ')'; }"                     \
  "    steps.unshift(step); node = parent; }"                                                                  \
  "  return steps.join(' > '); };"                                                                             \
  "const labelOf = (el) => cut(((el.getAttribute('aria-label') || el.getAttribute('placeholder') ||"           \
  "  el.getAttribute('title') || el.textContent || '') + '').replace(/\\s+/g, ' ').trim(), 80);"

const char* const browser_read_script =
    "function (max) {" TESSA_PAGE_HELPERS
    // A field whose value is a secret: passwords, card data and one-time codes.
    "const secret = (el) => {"
    "  if (el.tagName.toLowerCase() === 'input' && (el.getAttribute('type') || '').toLowerCase() === 'password')"
    "    return true;"
    "  const tokens = (el.getAttribute('autocomplete') || '').toLowerCase().split(/\\s+/);"
    "  return tokens.some((t) => t.startsWith('cc-') || t === 'one-time-code'); };"
    "let text = document.body ? document.body.innerText || '' : '';"
    "text = text.replace(/[ \\t]+$/gm, '').replace(/\\n{3,}/g, '\\n\\n').trim();"
    "if (text.length > 6000) text = cut(text, 6000) + '\\n...(truncated)';"
    "const elements = [];"
    "const nodes = document.querySelectorAll(\"a[href], button, input, select, textarea, [role='button'], "
    "[role='link'], [role='tab'], [onclick], [contenteditable='true'], [tabindex]:not([tabindex='-1'])\");"
    "for (const el of nodes) {"
    "  if (elements.length >= max) break;"
    "  try {"
    "    const r = el.getBoundingClientRect(); const cs = getComputedStyle(el);"
    "    let tag = el.tagName.toLowerCase();"
    "    if (tag === 'input') tag = 'input[' + (el.getAttribute('type') || 'text') + ']';"
    "    const entry = { selector: selectorFor(el), tag, label: labelOf(el),"
    "      visible: r.width > 1 && r.height > 1 && cs.visibility !== 'hidden' && cs.display !== 'none',"
    "      x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };"
    "    const name = el.getAttribute('name'); if (name) entry.name = name;"
    "    if (typeof el.value === 'string' && el.value !== '' && !secret(el)) entry.value = cut(el.value, 60);"
    "    if (el.disabled) entry.disabled = true;"
    "    elements.push(entry);"
    "  } catch (e) {}"
    "}"
    "return { url: location.href, path: '', title: document.title, text, elements,"
    "  viewport: { width: window.innerWidth, height: window.innerHeight },"
    "  hint: 'Pass an element\\'s selector to browser_click or browser_type; text and x/y also work for clicking, "
    "and x/y reach canvas content.' };"
    "}";

const char* const target_lookup_script =
    "function (a) {" TESSA_PAGE_HELPERS
    "const byText = (wanted) => {"
    "  const all = document.getElementsByTagName('*'); if (all.length > 8000) return null;"
    "  const exact = [], loose = [];"
    "  for (const el of all) {"
    "    const t = (el.textContent || '').replace(/\\s+/g, ' ').trim().toLowerCase(); if (!t) continue;"
    "    if (t === wanted) exact.push(el); else if (t.includes(wanted)) loose.push(el); }"
    "  const pool = exact.length ? exact : loose; if (!pool.length) return null;"
    "  const ranked = pool.map((el, i) => [el.getElementsByTagName('*').length, i, el]);"
    "  ranked.sort((p, q) => p[0] - q[0] || p[1] - q[1]); const best = ranked[0][2];"
    "  return best.closest(\"button, a, [role='button'], input, select, textarea\") || best; };"
    "let el = null;"
    "if (a.selector) { try { el = document.querySelector(String(a.selector)); }"
    "  catch (e) { return { error: '\"' + a.selector + '\" is not a valid CSS selector' }; } }"
    "if (!el && a.name) { try { const n = String(a.name);"
    "  el = document.querySelector('[name=\"' + n.replace(/\"/g, '\\\\\"') + '\"]') || document.getElementById(n);"
    "} catch (e) { el = null; } }"
    "if (!el && a.text) el = byText(String(a.text).trim().toLowerCase());"
    "if (!el && Number.isFinite(a.x) && Number.isFinite(a.y)) {"
    "  const hit = document.elementFromPoint(a.x, a.y);"
    "  return { selector: hit ? selectorFor(hit) : '', label: hit ? labelOf(hit) : '',"
    "    tag: hit ? hit.tagName.toLowerCase() : 'point', x: a.x, y: a.y, editable: false }; }"
    "if (!el) return { error: 'nothing matched; call browser_read first and click by the selector it lists, or give "
    "text or x/y' };"
    "try { el.scrollIntoView({ block: 'center', inline: 'center' }); } catch (e) {}"
    "const r = el.getBoundingClientRect(); const tag = el.tagName.toLowerCase(); const type = el.getAttribute('type');"
    "return { selector: selectorFor(el), label: labelOf(el), tag: tag === 'input' && type ? 'input[' + type + ']' : tag,"
    "  x: r.left + r.width / 2, y: r.top + r.height / 2,"
    "  editable: tag === 'input' || tag === 'textarea' || el.isContentEditable === true };"
    "}";

#undef TESSA_PAGE_HELPERS

const char* const viewport_centre_script = "({ x: window.innerWidth / 2, y: window.innerHeight / 2 })";

const char* const current_page_script = "({ url: location.href, path: '', title: document.title })";

const char* const scroll_position_script = "Math.round(window.scrollY)";

const char* const page_offset_script = "({ x: window.scrollX, y: window.scrollY })";

}  // namespace tessa::browser
