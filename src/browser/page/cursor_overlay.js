// The agent's pointer in the pane's page: an arrow, a glow around the viewport and a click ring, drawn into
// the document element with DOM calls only (no HTML strings), so pages that enforce Trusted Types accept it.
// Arguments {show, point: "x, y", click}; `show` exactly false hides it.
export function cursorOverlay(a) {
  const P = "__tessa_cu";
  const d = document;
  const root = d.documentElement;
  const $ = (s) => d.getElementById(P + s);
  if (a && a.show === false) {
    if ($("_cursor")) {
      for (const s of ["_glow", "_cursor", "_ring"]) {
        const e = $(s);
        if (e) e.style.display = "none";
      }
    }
    return true;
  }
  if (!d.body && !root) return false;
  if (!$("_style")) {
    const st = d.createElement("style");
    st.id = P + "_style";
    st.textContent =
      "@keyframes " + P + "_ring { from { transform: scale(0.35); opacity: 0.9; } to { transform: scale(2.8); opacity: 0; } }";
    root.appendChild(st);
  }
  if (!$("_cursor")) {
    const fixed = (e, z) => Object.assign(e.style, { position: "fixed", zIndex: String(z), pointerEvents: "none" });
    const c = d.createElement("div");
    c.id = P + "_cursor";
    fixed(c, 2147483647);
    Object.assign(c.style, {
      left: "0",
      top: "0",
      width: "66px",
      height: "66px",
      transition: "transform 0.22s ease-out",
      transform: "translate(-90px, -90px)",
    });
    const NS = "http://www.w3.org/2000/svg";
    const svg = d.createElementNS(NS, "svg");
    svg.setAttribute("width", "66");
    svg.setAttribute("height", "66");
    svg.setAttribute("viewBox", "0 0 24 24");
    const path = d.createElementNS(NS, "path");
    path.setAttribute("d", "M5 3l14 8-6 1.3L9.7 19z");
    path.setAttribute("fill", "#ffffff");
    path.setAttribute("stroke", "#282828");
    path.setAttribute("stroke-width", "1.8");
    path.setAttribute("stroke-linejoin", "round");
    svg.appendChild(path);
    c.appendChild(svg);
    const g = d.createElement("div");
    g.id = P + "_glow";
    fixed(g, 2147483646);
    Object.assign(g.style, {
      inset: "0",
      display: "none",
      boxShadow: "inset 0 0 0 2px rgba(255,255,255,0.65), inset 0 0 22px rgba(40,40,40,0.3)",
    });
    const r = d.createElement("div");
    r.id = P + "_ring";
    fixed(r, 2147483647);
    Object.assign(r.style, {
      width: "60px",
      height: "60px",
      marginLeft: "-30px",
      marginTop: "-30px",
      borderRadius: "50%",
      border: "6px solid rgba(255,255,255,0.9)",
      display: "none",
    });
    root.appendChild(c);
    root.appendChild(g);
    root.appendChild(r);
  }
  const cursor = $("_cursor");
  const glow = $("_glow");
  const ring = $("_ring");
  cursor.style.display = "block";
  glow.style.display = "block";
  const point = a && typeof a.point === "string" && a.point !== "" ? a.point.split(",").map((s) => s.trim()) : null;
  if (point) cursor.style.transform = "translate(" + point[0] + "px, " + point[1] + "px)";
  if (a && a.click === true && point && point.length === 2) {
    ring.style.left = point[0] + "px";
    ring.style.top = point[1] + "px";
    ring.style.display = "block";
    ring.style.animation = "none";
    void ring.offsetWidth;
    ring.style.animation = P + "_ring 0.5s ease-out forwards";
  }
  return true;
}
