// The model picker (with the reasoning-effort slider in its menu) and the mode picker of the composer.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";
import {
  agentModes,
  catalogEntry,
  defaultEffort,
  defaultProvider,
  effortLevels,
  findProvider,
  isAgentMode,
  modelLabel,
  normalizeEffort,
} from "./model_catalog.js";
import { effortIndexAt, menuOptions } from "./pickers_rules.js";
import { showToast } from "./widgets.js";

// Where a pop-up menu goes: left edge at the anchor, kept 8 px inside the window.
function placeHorizontally(menu, anchor) {
  const r = anchor.getBoundingClientRect();
  const w = menu.offsetWidth;
  menu.style.left = `${Math.max(8, Math.min(r.left, window.innerWidth - w - 8))}px`;
}

// A pill button with a pop-up menu of its own.
class MenuPill {
  constructor(className) {
    this.menu = null;
    this.menuCleanup = null;
    this.node = button(className);
    this.node.setAttribute("aria-haspopup", "menu");
    this.node.addEventListener("click", (e) => {
      e.stopPropagation();
      this.toggleMenu();
    });
  }

  closeMenu() {
    if (!this.menu) return;
    if (this.menuCleanup) this.menuCleanup();
    this.menuCleanup = null;
    this.menu.remove();
    this.menu = null;
    this.node.classList.remove("open");
  }

  toggleMenu() {
    if (this.menu) this.closeMenu();
    else this.openMenu();
  }

  showMenu(menu) {
    document.body.append(menu);
    this.menu = menu;
    this.node.classList.add("open");
    placeHorizontally(menu, this.node);
  }
}

export class ModelPill extends MenuPill {
  constructor(onChange, onEffortChange) {
    super("model-pill");
    const provider = findProvider(defaultProvider);
    this.selection = { provider: provider.id, model: provider.defaultModel };
    this.effort = defaultEffort;
    this.committed = this.indexOf(defaultEffort);
    this.onChange = onChange;
    this.onEffortChange = onEffortChange;
    this.label = el("span", "model-pill-label");
    this.node.append(makeIcon("zap", 14), this.label, makeIcon("chevron", 12));
    this.draw();
  }

  draw() {
    const { provider, model } = this.selection;
    const label = modelLabel(provider, model);
    const entry = catalogEntry(provider, model);
    this.label.textContent = label;
    this.node.title = entry ? `${label} · ${entry.context} context` : label;
  }

  setSelection(choice) {
    this.selection = { provider: choice.provider, model: choice.model };
    this.draw();
  }

  // Shows an effort without calling the handler; it also becomes the level later changes compare with.
  setEffort(value) {
    this.effort = normalizeEffort(value);
    this.committed = this.indexOf(this.effort);
    if (this.menu) this.drawEffort();
  }

  currentEffort() {
    return this.effort;
  }

  setError(text) {
    showToast(text, true);
  }

  select(choice) {
    this.setSelection(choice);
    if (this.onChange) this.onChange(choice);
  }

  openMenu() {
    const menu = el("div", "model-menu");
    menu.setAttribute("role", "menu");
    menu.append(this.buildEffortCard(), el("div", "model-menu-divider"));
    const list = el("div", "model-menu-list");
    for (const m of menuOptions(this.selection)) {
      const active = m.provider === this.selection.provider && m.model === this.selection.model;
      const item = button("model-menu-item" + (active ? " active" : ""));
      item.setAttribute("role", "menuitemradio");
      item.setAttribute("aria-checked", String(active));
      item.dataset.provider = m.provider;
      item.dataset.model = m.model;
      const badge = el("span", "model-menu-badge", m.context);
      badge.title = `${m.context} token context window`;
      item.append(el("span", "model-menu-label", m.label), badge);
      if (active) item.append(makeIcon("check", 14));
      item.addEventListener("click", () => {
        this.closeMenu();
        this.select({ provider: m.provider, model: m.model });
      });
      list.append(item);
    }
    menu.append(list);
    this.showMenu(menu);
    const r = this.node.getBoundingClientRect();
    const h = menu.offsetHeight;
    let top = r.top - 8 - h;
    if (top < 8) top = Math.min(r.bottom + 8, window.innerHeight - h - 8);
    menu.style.top = `${Math.max(8, top)}px`;
    const onDown = (e) => {
      if (!menu.contains(e.target) && !this.node.contains(e.target)) this.closeMenu();
    };
    const onKey = (e) => {
      if (e.key === "Escape") this.closeMenu();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    this.menuCleanup = () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }

  buildEffortCard() {
    const card = el("div", "effort-card");
    const head = el("div", "effort-head");
    this.effortValue = el("span", "effort-value");
    head.append(el("span", "effort-title", "Reasoning effort"), this.effortValue);
    const slider = el("div", "effort-slider");
    slider.tabIndex = 0;
    slider.setAttribute("role", "slider");
    slider.setAttribute("aria-valuemin", "0");
    slider.setAttribute("aria-valuemax", "3");
    slider.setAttribute("aria-label", "Reasoning effort");
    const rail = el("div", "effort-rail");
    this.effortFill = el("div", "effort-fill");
    rail.append(this.effortFill);
    for (let i = 0; i < 4; i++) {
      const tick = el("span", "effort-tick");
      tick.style.left = `${(i / 3) * 100}%`;
      rail.append(tick);
    }
    this.effortThumb = el("span", "effort-thumb");
    rail.append(this.effortThumb);
    slider.append(rail);
    card.append(head, slider);
    this.effortSlider = slider;
    this.effortRail = rail;
    this.drawEffort();

    let dragging = false;
    const show = (i) => {
      this.effort = effortLevels[i].id;
      this.drawEffort();
    };
    const commit = (i) => {
      show(i);
      if (i !== this.committed) {
        this.committed = i;
        if (this.onEffortChange) this.onEffortChange(effortLevels[i].id);
      }
    };
    const at = (e) => {
      const r = rail.getBoundingClientRect();
      return effortIndexAt(e.clientX, r.left, r.width);
    };
    slider.addEventListener("pointerdown", (e) => {
      dragging = true;
      try {
        slider.setPointerCapture(e.pointerId);
      } catch {
        // capture is a nicety
      }
      show(at(e));
    });
    slider.addEventListener("pointermove", (e) => {
      if (dragging) show(at(e));
    });
    const release = (e) => {
      if (!dragging) return;
      dragging = false;
      try {
        slider.releasePointerCapture(e.pointerId);
      } catch {
        // already released
      }
      commit(at(e));
    };
    slider.addEventListener("pointerup", release);
    slider.addEventListener("pointercancel", release);
    slider.addEventListener("keydown", (e) => {
      const i = this.indexOf(this.effort);
      let next = null;
      if (e.key === "ArrowRight" || e.key === "ArrowUp") next = Math.min(3, i + 1);
      else if (e.key === "ArrowLeft" || e.key === "ArrowDown") next = Math.max(0, i - 1);
      else if (e.key === "Home") next = 0;
      else if (e.key === "End") next = 3;
      if (next === null) return;
      e.preventDefault();
      commit(next);
    });
    return card;
  }

  indexOf(effort) {
    return Math.max(0, effortLevels.findIndex((l) => l.id === effort));
  }

  drawEffort() {
    if (!this.effortSlider) return;
    const i = this.indexOf(this.effort);
    const level = effortLevels[i];
    this.effortValue.textContent = level.label;
    this.effortFill.style.width = `${(i / 3) * 100}%`;
    this.effortThumb.style.left = `${(i / 3) * 100}%`;
    this.effortSlider.setAttribute("aria-valuenow", String(i));
    this.effortSlider.setAttribute("aria-valuetext", level.label);
    this.effortSlider.title = `${level.hint} (click the model name to change model)`;
  }
}

export class ModePill extends MenuPill {
  constructor(onChange) {
    super("mode-pill");
    this.selection = "none";
    this.onChange = onChange;
    this.label = el("span", "mode-pill-label");
    this.node.append(this.label, makeIcon("chevron", 12));
    document.addEventListener(
      "mousedown",
      (e) => {
        if (this.menu && !this.menu.contains(e.target) && !this.node.contains(e.target)) this.closeMenu();
      },
      true,
    );
    document.addEventListener(
      "keydown",
      (e) => {
        if (this.menu && e.key === "Escape") this.closeMenu();
      },
      true,
    );
    this.draw();
  }

  get value() {
    return this.selection;
  }

  draw() {
    const mode = agentModes.find((m) => m.id === this.selection);
    this.label.textContent = mode.label;
    this.node.title = `${mode.hint} - click to change`;
  }

  setSelection(id) {
    this.selection = isAgentMode(id) ? id : "none";
    this.draw();
  }

  select(id) {
    this.closeMenu();
    if (id === this.selection) return;
    this.setSelection(id);
    if (this.onChange) this.onChange(id);
  }

  openMenu() {
    const menu = el("div", "mode-menu");
    menu.setAttribute("role", "menu");
    for (const mode of agentModes) {
      const active = mode.id === this.selection;
      const item = button("mode-menu-item" + (active ? " active" : ""), mode.hint, el("span", null, mode.label));
      item.setAttribute("role", "menuitemradio");
      item.setAttribute("aria-checked", String(active));
      item.dataset.mode = mode.id;
      if (active) item.append(makeIcon("check", 13));
      item.addEventListener("click", () => this.select(mode.id));
      menu.append(item);
    }
    this.showMenu(menu);
    const r = this.node.getBoundingClientRect();
    menu.style.top = `${Math.max(8, r.top - 6 - menu.offsetHeight)}px`;
  }
}
