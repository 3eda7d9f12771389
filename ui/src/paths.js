// How the page shows folder paths: breadcrumbs of the folder browser and project names of the sidebar.

// The breadcrumbs of a listed path: "Drives" (the default folder), the root "/", then one per component.
export function crumbsOf(path) {
  const crumbs = [{ label: "Drives", target: null }];
  const text = String(path ?? "");
  if (text.startsWith("/")) crumbs.push({ label: "/", target: "/" });
  let target = "";
  for (const part of text.split("/").filter(Boolean)) {
    target += "/" + part;
    crumbs.push({ label: part, target });
  }
  return crumbs;
}

// The name shown for a project path: its last "/"-separated component, or the whole path when that is empty.
export function projectName(path) {
  const parts = String(path).split("/");
  return parts[parts.length - 1] || String(path);
}

