// The folder picker for opening and creating projects: walks folders through the core's listing, creates
// sub-folders, and hands back the chosen folder (open) or a parent folder and a project name (create).
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";
import { modalLayer } from "./modal_layer.js";
import { crumbsOf } from "./paths.js";

export class FolderBrowserModal {
  constructor(onOpen, onCreate) {
    this.onOpen = onOpen;
    this.onCreate = onCreate;
    this.listing = null;
    this.mode = "open";
    this.seq = 0;
    this.layer = null;
    this.build();
  }

  build() {
    this.node = el("div", "modal-overlay browser-overlay");
    this.node.hidden = true;
    const dialog = el("div", "modal browser-modal");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    const header = el("div", "modal-header");
    this.title = el("h2", null, "Open project");
    const close = button("icon-btn", "Close", makeIcon("x", 16));
    close.addEventListener("click", () => this.close());
    header.append(this.title, close);

    const toolbar = el("div", "browser-toolbar");
    this.upBtn = button("icon-btn browser-up", "Parent folder", makeIcon("up", 16));
    this.upBtn.addEventListener("click", () => this.goUp());
    this.crumbs = el("div", "browser-crumbs");
    toolbar.append(this.upBtn, this.crumbs);
    this.drives = el("div", "browser-drives");
    this.list = el("div", "browser-list");
    // A double click enters the folder once (its first click) and offers that folder's name for the project.
    this.clickedEntry = null;
    this.list.addEventListener("mousedown", (e) => {
      if (e.detail === 1) this.clickedEntry = null;
    });
    this.list.addEventListener("dblclick", () => {
      if (this.clickedEntry && !this.nameField.value) this.nameField.value = this.clickedEntry.name;
    });

    const newRow = el("div", "browser-new-row");
    this.newField = el("input", "text-input browser-new-name");
    this.newField.placeholder = "New folder name";
    const createBtn = button("btn secondary", null, "Create folder");
    createBtn.addEventListener("click", () => this.createFolder(this.newField));
    this.newField.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        this.createFolder(this.newField);
      }
    });
    newRow.append(this.newField, createBtn);

    this.nameRow = el("div", "field-row browser-name-row");
    const nameLabel = el("label", null, "New project name");
    this.nameField = el("input", "text-input browser-project-name");
    this.nameField.placeholder = "my-project";
    nameLabel.append(this.nameField);
    this.nameRow.append(nameLabel);

    this.message = el("div", "browser-message");
    const actions = el("div", "modal-actions");
    const cancel = button("btn secondary", null, "Cancel");
    cancel.addEventListener("click", () => this.close());
    this.primaryBtn = button("btn primary browser-primary", null, "Open this folder");
    this.primaryBtn.addEventListener("click", () => this.primary());
    actions.append(cancel, this.primaryBtn);

    dialog.append(header, toolbar, this.drives, this.list, newRow, this.nameRow, this.message, actions);
    this.node.append(dialog);
  }

  setMessage(text, error = false) {
    this.message.textContent = text;
    this.message.classList.toggle("error", error);
  }

  open(mode, startPath) {
    this.mode = mode === "create" ? "create" : "open";
    const create = this.mode === "create";
    this.title.textContent = create ? "New project" : "Open project";
    this.primaryBtn.textContent = create ? "Create project here" : "Open this folder";
    this.nameRow.hidden = !create;
    this.nameField.value = "";
    this.setMessage("");
    this.node.hidden = false;
    // A press outside closes it; no key does.
    if (!this.layer) this.layer = modalLayer.open(this.node, () => this.close(), { escape: false });
    return this.navigate(startPath ?? null);
  }

  close() {
    this.node.hidden = true;
    if (this.layer) this.layer.close();
    this.layer = null;
  }

  async navigate(path) {
    const seq = ++this.seq;
    this.setMessage("Loading...");
    try {
      const listing = await commands.browseDirs(path ?? null);
      if (seq !== this.seq) return;
      this.listing = listing;
      this.redraw();
      this.setMessage("");
    } catch (err) {
      if (seq !== this.seq) return;
      this.setMessage(errorText(err), true);
    }
  }

  goUp() {
    return this.navigate(this.listing && this.listing.parent ? this.listing.parent : null);
  }

  redraw() {
    const listing = this.listing;
    const noParent = listing.parent === null || listing.parent === undefined;
    this.upBtn.disabled = noParent;
    this.upBtn.classList.toggle("disabled", noParent);
    const crumbs = [];
    crumbsOf(listing.path).forEach((c, i, all) => {
      const b = button("crumb", c.target ?? "", c.label);
      b.addEventListener("click", () => this.navigate(c.target));
      crumbs.push(b);
      const next = all[i + 1];
      if (next && i > 0 && c.label !== "/") crumbs.push(el("span", "crumb-sep", "/"));
    });
    this.crumbs.replaceChildren(...crumbs);
    this.drives.replaceChildren(
      ...(listing.drives || []).map((d) => {
        const chip = button("drive-chip", d, d);
        chip.addEventListener("click", () => this.navigate(d));
        return chip;
      }),
    );
    const entries = listing.entries || [];
    if (!entries.length) {
      this.list.replaceChildren(el("div", "empty-note", "No subfolders here."));
      return;
    }
    this.list.replaceChildren(
      ...entries.map((entry) => {
        const row = button("browser-row", entry.path, makeIcon("folder", 14), el("span", null, entry.name));
        row.addEventListener("click", (e) => {
          // The second click of a double click belongs to the folder the first one entered, not to the row
          // that the new listing put under the pointer meanwhile.
          if (e.detail > 1) return;
          this.clickedEntry = entry;
          this.navigate(entry.path);
        });
        return row;
      }),
    );
  }

  async createFolder(field) {
    const name = field.value.trim();
    if (!name || !this.listing) return;
    try {
      const created = await commands.createFolder(this.listing.path, name);
      field.value = "";
      await this.navigate(created);
    } catch (err) {
      this.setMessage(errorText(err), true);
    }
  }

  primary() {
    if (!this.listing) return;
    if (this.mode === "create") {
      const name = this.nameField.value.trim();
      if (!name) {
        this.setMessage("Type a project name.", true);
        return;
      }
      this.close();
      this.onCreate(this.listing.path, name);
      return;
    }
    this.close();
    this.onOpen(this.listing.path);
  }
}
