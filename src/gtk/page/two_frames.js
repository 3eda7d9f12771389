// Waits for the page's next two frames (at most 500 ms, for a page that paints nothing): a wheel scrolls off
// the page's main thread and the new offset shows after them.
return await new Promise((done) => {
  const t = setTimeout(done, 500);
  requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(t); done(); }));
});
