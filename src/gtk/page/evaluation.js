// The body in which a DevTools "Runtime.evaluate" expression runs: inside an async arrow (so a promise it
// yields is awaited), its outcome folded into one plain object: {u} for undefined, {t, v} for a value, {x} for
// what was thrown. The bridge puts the expression in place of the marker line below.
return (async () => (
TESSA_EXPRESSION
))().then((v) => (v === undefined ? { u: true } : { t: typeof v, v }), (e) => {
  let x;
  try { x = String(e); } catch (_) { x = "the page rejected the script"; }
  return { x };
});
