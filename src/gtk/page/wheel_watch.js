// Called with x, y (the point, viewport CSS pixels) and dx, dy (the wheel's pixels) just before the bridge turns
// a wheel there; settles once the page has taken that wheel: a box under the point that could move that way has
// moved, or the page's own wheel handler kept it from scrolling. A wheel scrolls off the page's main thread, so
// its offset shows in the page only some frames later, and later still on a loaded machine.
// With nothing under the point that can move that way it settles at once; over a frame (whose document may be
// another site's) after the next two frames at the latest. The deadline is for a box that was expected to move
// and never did, so that such a page still gets its answer.
return await new Promise((done) => {
  const DEADLINE_MS = 5000;
  const root = document.documentElement;
  const viewport = document.scrollingElement || root;
  const rootStyle = getComputedStyle(root);
  // The body's overflow is the viewport's while the root's is visible.
  const bodyPropagates = rootStyle.overflowX === "visible" && rootStyle.overflowY === "visible";
  const overflowOf = (box, axis) => {
    if (box !== viewport) return getComputedStyle(box)[axis];
    return bodyPropagates && document.body ? getComputedStyle(document.body)[axis] : rootStyle[axis];
  };
  const userScrollable = (box, overflow) =>
    box === viewport ? overflow !== "hidden" && overflow !== "clip" : /^(auto|scroll|overlay)$/.test(overflow);
  // Whether the wheel can move `box` on either axis.
  const movable = (box) => {
    const width = box === viewport ? innerWidth : box.clientWidth;
    const height = box === viewport ? innerHeight : box.clientHeight;
    return [
      [dx, "overflowX", box.scrollLeft, box.scrollWidth - width],
      [dy, "overflowY", box.scrollTop, box.scrollHeight - height],
    ].some(([delta, axis, at, max]) =>
      delta !== 0 && userScrollable(box, overflowOf(box, axis)) && (delta > 0 ? at < max - 0.5 : at > 0.5));
  };

  const watched = [];
  let framed = false;
  const consider = (box) => {
    if (!watched.some((w) => w.box === box) && movable(box)) watched.push({ box, left: box.scrollLeft, top: box.scrollTop });
  };
  for (let node = document.elementFromPoint(x, y); node; ) {
    if (/^(IFRAME|FRAME|OBJECT|EMBED)$/.test(node.tagName)) framed = true;
    if (node === viewport || !(node === root || (node === document.body && bodyPropagates))) consider(node);
    const host = node.getRootNode();
    node = node.parentElement || (host instanceof ShadowRoot ? host.host : null);
  }
  consider(viewport);

  let settled = false;
  let deadline = null;
  const onScroll = () => {
    if (watched.some((w) => w.box.scrollLeft !== w.left || w.box.scrollTop !== w.top)) finish();
  };
  const onWheel = (e) => {
    if (e.defaultPrevented) finish();
  };
  const finish = () => {
    if (settled) return;
    settled = true;
    clearTimeout(deadline);
    removeEventListener("scroll", onScroll, true);
    removeEventListener("wheel", onWheel);
    done();
  };
  if (!watched.length && !framed) {
    finish();
    return;
  }
  deadline = setTimeout(finish, DEADLINE_MS);
  if (framed) requestAnimationFrame(() => requestAnimationFrame(finish));
  addEventListener("scroll", onScroll, true);
  addEventListener("wheel", onWheel, { passive: true });
});
