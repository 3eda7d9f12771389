// Design mode in the pane's page: a hover box, numbered marks over the selection, a chip with the hovered
// element's selector and markup, and a status pill. Clicks are caught before the page sees them; a plain
// click makes the pending batch of picks, which `report` hands over once.
import { cut, labelOf, selectorFor, squash } from "./selectors.js";

// A picked element: {selector, tag, label, html, x, y, width, height, pageX, pageY}, measured in its
// frame's viewport; `html` is the given markup squashed and cut at 700, the label looks at title when asked.
export function designPick(element, markup, withTitle) {
  return Object.assign(
    {
      selector: selectorFor(element),
      tag: element.tagName ? element.tagName.toLowerCase() : "element",
      label: labelOf(element, withTitle),
      html: cut(squash(markup), 700, "..."),
    },
    designGeometry(element),
  );
}

export function designGeometry(element) {
  const r = element.getBoundingClientRect();
  const view = element.ownerDocument.defaultView;
  return {
    x: Math.round(r.left),
    y: Math.round(r.top),
    width: Math.round(r.width),
    height: Math.round(r.height),
    pageX: Math.round(r.left + (view ? view.scrollX : 0)),
    pageY: Math.round(r.top + (view ? view.scrollY : 0)),
  };
}

// Arguments: {on} switches it on (again, after a navigation) or off; {hide} and {restore} take the overlay
// out of a picture and back; {report} after arming answers the report as JSON text: {hover, picked}, the
// picks drained.
export function designMode(arg) {
  const KEY = "__tessa_design";
  const opts = arg || {};
  const Z = "2147483647";
  const MONO = "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
  const state0 = window[KEY];

  const takeOut = (st) => {
    if (!st || !st.listeners) return;
    for (const [type, fn] of st.listeners) document.removeEventListener(type, fn, true);
    st.listeners = null;
    st.armed = false;
  };

  if (opts.on === false) {
    if (state0) {
      takeOut(state0);
      if (state0.root && state0.root.parentNode) state0.root.parentNode.removeChild(state0.root);
      try {
        delete window[KEY];
      } catch (e) {
        window[KEY] = null;
      }
      if (window[KEY]) window[KEY] = null;
    }
    return { on: false };
  }

  const markupOf = (el) => {
    try {
      return new XMLSerializer().serializeToString(el).replace(/\s+xmlns="http:\/\/www\.w3\.org\/1999\/xhtml"/g, "");
    } catch (e) {
      return "";
    }
  };
  const pickOf = (el) => designPick(el, markupOf(el), true);

  const box = (border, fill) => {
    const d = document.createElement("div");
    d.style.cssText =
      "position:fixed;z-index:" + Z + ";pointer-events:none;box-sizing:border-box;border-radius:3px;display:none;" +
      "border:" + border + ";background:" + fill + ";";
    return d;
  };
  const build = () => {
    const root = document.createElement("div");
    root.setAttribute("data-tessa-design", "");
    root.style.cssText = "position:fixed;left:0;top:0;width:0;height:0;z-index:" + Z + ";pointer-events:none;";
    const marks = document.createElement("div");
    const hover = box("2px solid rgba(79,124,255,.95)", "rgba(79,124,255,.16)");
    const chip = document.createElement("div");
    chip.style.cssText =
      "position:fixed;z-index:" + Z + ";pointer-events:none;display:none;background:rgba(15,17,22,.95);color:#f2f4f8;" +
      "font:11.5px/1.5 " + MONO + ";padding:7px 9px;border-radius:8px;box-shadow:0 6px 20px rgba(0,0,0,.35);" +
      "white-space:pre-wrap;overflow-wrap:break-word;";
    const pill = document.createElement("div");
    pill.style.cssText =
      "position:fixed;z-index:" + Z + ";pointer-events:none;display:none;top:10px;left:50%;transform:translateX(-50%);" +
      "background:rgba(15,17,22,.95);color:#f2f4f8;font:11.5px " + MONO + ";padding:6px 12px;border-radius:999px;";
    root.append(marks, hover, chip, pill);
    (document.body || document.documentElement).appendChild(root);
    return { root, marks, hover, chip, pill, current: null, picked: null, selection: [], armed: false, listeners: null };
  };

  const ensure = () => {
    const old = window[KEY];
    if (old && old.root && old.root.isConnected) return old;
    takeOut(old);
    const st = build();
    window[KEY] = st;
    return st;
  };

  const chipWidth = () => Math.max(200, Math.min(440, window.innerWidth - 16));
  const paint = (st) => {
    st.marks.replaceChildren();
    st.selection.forEach((s, i) => {
      if (s.pick.width < 1 || s.pick.height < 1) return;
      const m = box("2px dashed rgba(255,159,64,.95)", "rgba(255,159,64,.14)");
      m.style.display = "block";
      m.style.left = s.pick.pageX - window.scrollX + "px";
      m.style.top = s.pick.pageY - window.scrollY + "px";
      m.style.width = s.pick.width + "px";
      m.style.height = s.pick.height + "px";
      const badge = document.createElement("div");
      badge.textContent = String(i + 1);
      badge.style.cssText =
        "position:absolute;left:-9px;top:-9px;height:16px;min-width:16px;box-sizing:border-box;padding:0 4px;" +
        "border-radius:8px;background:rgba(255,159,64,.95);color:#241505;font:bold 10.5px/16px " + MONO +
        ";text-align:center;";
      m.appendChild(badge);
      st.marks.appendChild(m);
    });
    const cur = st.current;
    const selected = !!cur && st.selection.some((s) => s.el === cur.el);
    if (cur && !selected && cur.pick.width >= 1 && cur.pick.height >= 1) {
      st.hover.style.display = "block";
      st.hover.style.left = cur.pick.pageX - window.scrollX + "px";
      st.hover.style.top = cur.pick.pageY - window.scrollY + "px";
      st.hover.style.width = cur.pick.width + "px";
      st.hover.style.height = cur.pick.height + "px";
    } else st.hover.style.display = "none";
    if (!cur) st.chip.style.display = "none";
    else {
      st.chip.textContent = cur.pick.selector + (selected ? "  (selected)" : "") + "\n" + cut(cur.pick.html, 260, "...");
      const max = chipWidth();
      st.chip.style.maxWidth = max + "px";
      st.chip.style.display = "block";
      const left = cur.pick.pageX - window.scrollX;
      const top = cur.pick.pageY - window.scrollY;
      st.chip.style.left = Math.max(8, Math.min(left, window.innerWidth - max - 8)) + "px";
      if (top > 110) {
        st.chip.style.top = "";
        st.chip.style.bottom = Math.max(8, window.innerHeight - top + 8) + "px";
      } else {
        st.chip.style.bottom = "";
        st.chip.style.top = Math.max(8, top + cur.pick.height + 10) + "px";
      }
    }
    if (st.selection.length) {
      st.pill.textContent = [
        st.selection.length + " selected",
        "shift+click to add or remove",
        "click a selected element to describe the change",
      ].join(" \u00b7 ");
      st.pill.style.display = "block";
    } else st.pill.style.display = "none";
  };
  const hideAll = (st) => {
    st.marks.replaceChildren();
    st.hover.style.display = "none";
    st.chip.style.display = "none";
    st.pill.style.display = "none";
  };

  if (opts.hide) {
    if (state0 && state0.root) hideAll(state0);
    return { hidden: true };
  }
  if (opts.restore) {
    if (state0 && state0.root) paint(state0);
    return { restored: true };
  }

  const st = ensure();
  const inOverlay = (t) => {
    const s = window[KEY];
    return !!(s && s.root && t && s.root.contains(t));
  };
  const isElement = (t) => !!t && t.nodeType === 1;
  if (!st.armed || !st.listeners) {
    takeOut(st);
    const onMove = (e) => {
      const s = ensure();
      if (!isElement(e.target) || inOverlay(e.target)) return;
      s.current = { el: e.target, pick: pickOf(e.target) };
      paint(s);
    };
    const onDown = (e) => {
      if (inOverlay(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
    };
    const onClick = (e) => {
      const s = ensure();
      if (!isElement(e.target) || inOverlay(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      const el = e.target;
      const at = s.selection.findIndex((x) => x.el === el);
      if (e.shiftKey) {
        if (at >= 0) s.selection.splice(at, 1);
        else s.selection.push({ el, pick: pickOf(el) });
        s.current = { el, pick: pickOf(el) };
        paint(s);
        return;
      }
      let batch;
      if (at >= 0) {
        batch = [];
        for (const x of s.selection) {
          if (x.el === el) batch.push(pickOf(el));
          else if (x.el.isConnected) batch.push(Object.assign({}, x.pick, designGeometry(x.el)));
        }
      } else batch = [pickOf(el)];
      s.picked = batch;
      s.selection = [];
      s.current = null;
      paint(s);
    };
    const onLeave = () => {
      const s = ensure();
      s.current = null;
      if (s.selection.length) paint(s);
      else hideAll(s);
    };
    const onScroll = () => paint(ensure());
    st.listeners = [
      ["pointermove", onMove],
      ["pointerdown", onDown],
      ["click", onClick],
      ["pointerleave", onLeave],
      ["scroll", onScroll],
    ];
    for (const [type, fn] of st.listeners) document.addEventListener(type, fn, true);
    st.armed = true;
  }
  st.report = () => {
    const s = window[KEY];
    const picked = s.picked;
    s.picked = null;
    return { hover: s.current ? s.current.pick : null, picked: picked || null };
  };
  if (opts.report) return JSON.stringify(st.report());
  return { on: true };
}
