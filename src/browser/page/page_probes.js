// Small questions the core asks the pane's page, and the history steps it takes there.

// {x, y}: half the window's inner width and height.
export function viewportCentre() {
  return { x: window.innerWidth / 2, y: window.innerHeight / 2 };
}

// {url, path: "", title}.
export function currentPage() {
  return { url: location.href, path: "", title: document.title };
}

// The vertical scroll offset, rounded.
export function scrollPosition() {
  return Math.round(window.scrollY);
}

// {x, y}: the scroll offsets, unrounded.
export function pageOffset() {
  return { x: window.scrollX, y: window.scrollY };
}

// Whether the document has left the "loading" state, with its address and title.
export function paneReadyState() {
  return { ready: document.readyState !== "loading", url: location.href, title: document.title };
}

// "back", "forward" or "reload".
export function historyStep(step) {
  if (step === "back") history.back();
  else if (step === "forward") history.forward();
  else if (step === "reload") location.reload();
  return null;
}
