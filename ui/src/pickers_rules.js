// Pure rules of the pickers: the model menu's merged entries and the effort slider's positions.
import { labelKey, modelCatalog } from "./model_catalog.js";

// The model menu's entries: the catalogue in order, entries whose labels differ only in spelling merged into
// the first one's place, where the current selection wins.
export function menuOptions(selection) {
  const placed = new Map();
  const isSelected = (m) => selection && m.provider === selection.provider && m.model === selection.model;
  for (const provider of modelCatalog) {
    for (const m of provider.models) {
      const key = labelKey(m.label);
      const there = placed.get(key);
      if (!there) placed.set(key, m);
      else if (isSelected(m) && !isSelected(there)) placed.set(key, m);
    }
  }
  return [...placed.values()];
}

// An effort index from a pointer position over the rail.
export function effortIndexAt(x, railLeft, railWidth) {
  const t = railWidth > 0 ? Math.min(1, Math.max(0, (x - railLeft) / railWidth)) : 0;
  return Math.round(t * 3);
}

