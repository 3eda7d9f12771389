// The header bar: sidebar button, centred version label with the update pill, panel button, theme button.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";

export function applyTheme(themeBtn, theme) {
  const dark = theme === "dark";
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
  if (themeBtn) {
    themeBtn.replaceChildren(makeIcon(dark ? "sun" : "moon", 16));
    themeBtn.title = dark ? "Switch to light" : "Switch to dark";
  }
}

// The theme currently on screen, read from the root element.
export function currentTheme() {
  return document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
}

export function buildHeader({ onSidebar, onPanel, onTheme, onUpdate, showPanelButton }) {
  const node = el("header", "app-header");
  const sidebarBtn = button("icon-btn", "Collapse or show the sidebar", makeIcon("menu", 16));
  sidebarBtn.addEventListener("click", () => sidebarBtn.classList.toggle("active", onSidebar()));
  const version = el("div", "app-version");
  const versionText = el("span", "app-version-text");
  const updatePill = button("update-pill", "Update TESSARIVOLTA", "Update");
  updatePill.hidden = true;
  updatePill.addEventListener("click", () => onUpdate());
  version.append(versionText, updatePill);
  const panelBtn = button("icon-btn panel-toggle", "Show or hide the panel", makeIcon("panel", 16));
  panelBtn.addEventListener("click", () => onPanel());
  panelBtn.hidden = !showPanelButton;
  const themeBtn = button("icon-btn theme-toggle", "Switch to dark", makeIcon("moon", 16));
  themeBtn.addEventListener("click", () => onTheme());
  node.append(sidebarBtn, el("div", "header-spacer"), version, panelBtn, themeBtn);
  return { node, sidebarBtn, versionText, updatePill, panelBtn, themeBtn };
}
