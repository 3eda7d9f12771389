// How tool calls are shown: the icon, running label and done label of each tool, the activity texts built from
// them (running line, target, group summary), and the icon of each attachment kind. Pure; nothing here throws.
import { cutText } from "./formatters.js";

const toolTable = {
  read_file: ["file", "Reading", "Read"],
  write_file: ["save", "Writing", "Wrote"],
  edit_file: ["save", "Editing", "Edited"],
  list_dir: ["folder", "Listing", "Listed"],
  glob: ["folder", "Searching for files", "Found files"],
  grep: ["terminal", "Searching the project", "Searched"],
  run_command: ["terminal", "Running a command", "Ran a command"],
  git_init: ["git", "Initializing git", "Initialized git"],
  git_add_all: ["git", "Staging changes", "Staged changes"],
  git_commit: ["git", "Committing", "Committed"],
  git_status: ["git", "Checking git status", "Checked git"],
  make_dir: ["folder", "Creating a folder", "Created a folder"],
  delete_path: ["trash", "Deleting", "Deleted"],
  move_path: ["save", "Moving", "Moved"],
  copy_path: ["save", "Copying", "Copied"],
  task: ["spark", "Delegating to a subagent", "Delegated a subtask"],
  pi_run: ["spark", "Spawning sub agents", "Spawned sub agents"],
  pi_install: ["plus", "Installing a package", "Installed a package"],
  pi_list: ["spark", "Checking packages", "Checked packages"],
  take_screenshot: ["eye", "Taking a screenshot", "Captured a screenshot"],
  done: ["check", "Finishing", "Finished"],
};

const column = (i) => Object.fromEntries(Object.entries(toolTable).map(([k, v]) => [k, v[i]]));
export const toolIcons = column(0);
export const toolRunningLabels = column(1);
export const toolDoneLabels = column(2);
export const engineToolNames = new Set(["pi_run", "pi_install", "pi_list"]);

const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);

export function toolIconName(name) {
  return own(toolIcons, name) ?? "terminal";
}

export function toolDoneLabel(name) {
  return own(toolDoneLabels, name);
}

const targetKeys = ["path", "pattern", "from", "query", "command", "source"];

export function toolTarget(call) {
  const args = call && call.args && typeof call.args === "object" ? call.args : {};
  const key = targetKeys.find((k) => Object.prototype.hasOwnProperty.call(args, k) && args[k] != null);
  if (key === undefined) return "";
  const value = args[key];
  if (typeof value !== "string" || !value.trim()) return "";
  const text = value.trim();
  return text.length > 48 ? cutText(text, 45) + "..." : text;
}

export function toolRunningLine(call) {
  const label = own(toolRunningLabels, call.name) ?? `Running ${call.name}`;
  const target = toolTarget(call);
  return target ? `${label} ${target}...` : `${label}...`;
}

export function toolGroupSummary(calls) {
  const counts = new Map();
  for (const call of calls) {
    const label = own(toolDoneLabels, call.name) ?? call.name;
    counts.set(label, (counts.get(label) || 0) + 1);
  }
  if (!counts.size) return "Working...";
  return [...counts].map(([label, n]) => (n === 1 ? label : `${label} ${n} times`)).join(", ");
}

// ---- attachments -----------------------------------------------------------------------------------------

export function attachmentIconName(kind) {
  return kind === "image" ? "image" : kind === "video" ? "film" : kind === "audio" ? "music" : "file";
}

