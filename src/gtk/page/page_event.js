// One application event for window "main"'s page: {origin, message}, posted only to a page of that origin.
(a) => {
  if (location.origin === a.origin) window.postMessage(a.message, a.origin);
}
