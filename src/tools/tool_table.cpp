/*
 * Holds the constant table of tools offered to the model and the lookups on it. A row ties a
 * tool's schema either to a plain function that serves the call or to a null arm, which sends the
 * call to ToolContext::external_arms. Once a call has a result, the row's activity function turns
 * that JSON into one short line, reading it through the small helpers so that a result without the
 * expected keys still gives a line. Nothing here changes after start-up, so the lookups need no
 * lock and can be called in any order.
 */
#include "tools/tool_table.h"

#include <fmt/format.h>

#include "core/json_fields.h"
#include "tools/command_tools.h"
#include "tools/file_tools.h"
#include "tools/fs_tools.h"
#include "tools/search_tools.h"
#include "util/error.h"

namespace tessa::tools {
namespace {

// What the activity lines read of a result: "?" and 0 for a missing key or one of another type.
std::string text_key(const json& result, std::string_view key) {
  // The pointer is null when the key holds no string, so it is tested before it is read. For
  // read_file, {"path": "a.txt"} gives the line "read a.txt" and {} gives "read ?".
  const std::string* text = core::string_member(result, key);
  return text ? *text : "?";
}

// Counts the elements the result really holds: {"matches": ["a", "b", "c"]} gives 3, which glob
// shows as "found 3 matches". When an arm cuts its list short, the line therefore reports the
// shortened length and not the full number of hits.
std::size_t array_len(const json& result, std::string_view key) {
  const json* value = core::member(result, key);
  // The null test must come first, since a missing key leaves no value to ask for its type. Any
  // value other than an array counts as 0 and not by a size of its own.
  return value && value->is_array() ? value->size() : 0;
}

// Reads a number that the arm put into the result itself, such as the bytes written, where
// array_len counts elements on the spot. The value is unsigned and 64 bits wide, so a large byte
// count prints in full.
std::uint64_t count_key(const json& result, std::string_view key) { return core::count_member(result, key); }

// Touches neither the context nor the disk; its whole effect is the result, which hands the
// summary back under the same key. {"summary": "Menu fixed"} gives {"ok": true, "summary": "Menu
// fixed"}.
json done_arm(const ToolContext&, const json& arguments) {
  const std::string* summary = core::string_member(arguments, "summary");
  // The schema lists summary as required, but a call can still arrive without it, so a missing
  // summary or one that is not a string becomes "done" and the call succeeds. An empty string is
  // still a string and goes back unchanged.
  return json{{"ok", true}, {"summary", summary ? *summary : "done"}};
}

// Throws on each call, because the agent loop has to run subtasks itself. The row still needs a
// non-null arm: a null one would mark task as a tool of another subsystem, and a call that got
// here would then fail with "task is not available", which hides the real cause.
json task_arm(const ToolContext&, const json&) { fail("task must be executed by the agent loop"); }

// The compiler joins neighbouring literals with nothing between them, so every piece but the last
// ends in a space; without it two words would run together in the text the model reads. The
// subagent cannot ask back, which is why the prompt parameter of this row asks for complete,
// self-contained instructions.
constexpr const char* kTaskDescription =
    "Delegate a self-contained subtask to a focused subagent that shares this project and tool set. Use it for "
    "a bounded deliverable - one concrete question or chunk of work, not an open-ended study of the project. The "
    "subagent returns a short summary; it cannot ask follow-up questions.";

// The shell, the empty input and the 300 seconds are promises about run_command_arm, so a change
// of its behaviour has to be repeated here or the model plans with wrong limits. The doubled
// backslash is C++ escaping: the model reads '\'' and can write it's as 'it'\''s'.
constexpr const char* kRunCommandDescription =
    "Run a shell command with bash in the workspace directory (non-interactive, empty standard input, stopped "
    "after 300 seconds). Streams output to Console. Use POSIX quoting: single quotes keep text literal; write a ' "
    "inside them as '\\''. Pass -y or --no-pager to commands that would prompt; start servers in the background "
    "with output sent to a file (npm run dev > dev.log 2>&1 &). Native tools like git write progress to stderr, "
    "which can look like a failure - check the real result before retrying.";

// Its row has a null arm, so the call is served by the function stored in
// ToolContext::external_arms under exactly "pi_run". The row also sets the failure label
// "delegation", which replaces the tool's name there. Because the agent may stop to wait for the
// user's answer, a call can last long; as BatchClass::single it holds up the calls after it in the
// batch.
constexpr const char* kPiRunDescription =
    "Delegate a task to a separate coding agent running on this machine. It has its own tool set plus any "
    "installed packages (subagents, web access, MCP, linters). Use it for work that benefits from those tools. "
    "The agent runs interactively on the user's screen: when it needs a decision only the user can make, it can "
    "ask a question, which appears as a dialog in the app and waits for the answer, so never write instructions "
    "saying it cannot ask. Returns the agent's final text output.";

// The rule for bare names has to agree with the source parameter of the row, which shows a bare
// name, an npm: form and a git: form side by side. The activity line reads source from the result
// and not from the arguments, so it shows whatever form the serving arm reports, or "installed ?"
// when it reports none.
constexpr const char* kPiInstallDescription =
    "Install a package from the bundled catalog (5000+ packages) or a git source, deepening what the agent can "
    "do. Bare names become npm packages, e.g. pi-web-access becomes npm:pi-web-access. When the user asks to make "
    "the agent stronger, these are the most downloaded packages in the catalog: pi-mcp-adapter (MCP servers), "
    "pi-web-access (web search, URL and PDF reading), pi-subagents (delegation and multi-agent workflows), "
    "pi-lens (LSP diagnostics, linters, type checks), pi-background-tasks (durable background shell tasks), "
    "billion-context (context compression), context-mode (sandboxed execution with a knowledge base), "
    "@plimtovar/rpiv-todo (a live todo overlay), pi-goal-x (goal planning with progress). Install the ones that "
    "fit the task rather than all of them.";

// The page may be named by url or by its alias path, and a schema cannot say "one of the two" with
// a plain list of names. The row therefore uses Required::Listed with no names, which gives an
// empty "required" array. The advice to call browser_read afterwards works within one batch too:
// both rows are BatchClass::single, so the read starts only when the opening has ended.
constexpr const char* kBrowserOpenDescription =
    "Computer use: load a page in the software's own browser window, which the user can watch. Use it when the "
    "user asked to open, drive or test a page - not merely because a message contains a URL; read links with the "
    "project's files, git or a shell request instead. Do not open pages to test your own work unasked. The pane "
    "has its own browser profile, so private or signed-in-only pages show the signed-out view. Pass a project "
    "file path such as index.html to preview the project itself, or an http(s) URL. Call browser_read afterwards "
    "to see what is on the page.";

// The page must have been opened by an earlier browser_open call. Both rows are
// BatchClass::single, so the two may stand in the same batch and still run in the order given. The
// row has no activity function, so its line is the bare tool name.
constexpr const char* kBrowserScreenshotDescription =
    "Computer use: snapshot the software's own browser pane. The image is the live page inside the app exactly "
    "as it is now - current scroll position, typed values and running animation included - and it never contains "
    "the desktop or other windows. The image is also attached to your conversation as pixels, so look at it "
    "directly to judge the result. Use it when a look at the page is wanted. Requires a page to be open first "
    "with browser_open.";

// The defaults named in the row's parameters (1280 by 800 pixels, a wait of 2500 milliseconds) are
// only text for the model; the serving subsystem has to apply them, so the two must be changed
// together. The width and height promised here are the keys that the row's activity line reads
// from the result.
constexpr const char* kTakeScreenshotDescription =
    "Capture a PNG of a page into the project. Use it when the user asked to see or check how a page looks; never "
    "take screenshots to test your own work unasked. Renders the page you name - or the project's own index.html "
    "when you name none - in a headless browser, so the image holds the page and nothing else: no desktop, no "
    "other windows. Prefer browser_screenshot when the page is already open in the browser window, because that "
    "captures the live page exactly as it is right now. If the render comes back as a single flat colour, the "
    "live pane is captured instead when one is open. Screenshots of the screen itself are not available: "
    "captures always hold a page, never the desktop. The render is attached to your conversation as pixels, so "
    "look at the image itself to judge the result; the returned path, width and height name the same file on "
    "disk.";

// Shared by the label parameter of browser_screenshot and take_screenshot, so that both offer it
// in the same words. It stands ahead of the table because the rows store this pointer.
constexpr const char* kLabel = "Optional short label used in the PNG file name";

// The rows, in the order offered to the model.
const ToolRow kTools[] = {
    {"read_file",
     "Read a text file and return it as UTF-8. Use offset/limit (0-based line offset and line count) to page "
     "through large files. Content is capped at 200 KB per read and reports truncated=true when it was cut.",
     {{"path", "string", "Path to the file (relative to the workspace, or absolute with Full PC access)"},
      {"offset", "number", "Optional 0-based first line to return"},
      {"limit", "number", "Optional number of lines to return"}},
     Required::Listed,
     {"path"},
     read_file_arm, ReadOnlyModes::keep, BatchClass::read,
     [](const json& r) { return fmt::format("read {}", text_key(r, "path")); },
     nullptr},
    {"write_file",
     "Create or overwrite a text file, creating parent folders as needed.",
     {{"path", "string", nullptr}, {"content", "string", nullptr}},
     Required::Listed,
     {"path", "content"},
     write_file_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) { return fmt::format("wrote {} ({} bytes)", text_key(r, "path"), count_key(r, "written")); },
     nullptr},
    {"edit_file",
     "Replace an exact unique string in a file. Set replaceAll to replace every occurrence.",
     {{"path", "string", nullptr},
      {"old_string", "string", nullptr},
      {"new_string", "string", nullptr},
      {"replaceAll", "boolean", nullptr}},
     Required::Listed,
     {"path", "old_string", "new_string"},
     edit_file_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) {
       // A path of src/a.cpp and 3 replacements give "edited src/a.cpp (3 replacement(s))". Like
       // the other activity functions, this lambda captures nothing, since only then does it
       // convert to the plain function pointer ActivityLine; whatever it shows must come from the
       // result.
       return fmt::format("edited {} ({} replacement(s))", text_key(r, "path"), count_key(r, "replacements"));
     },
     nullptr},
    {"list_dir",
     "List entries of a directory (up to 2000).",
     {{"path", "string", "Directory path; empty for the workspace root"}},
     Required::Absent,
     {},
     list_dir_arm, ReadOnlyModes::keep, BatchClass::read,
     [](const json& r) { return fmt::format("listed {} entries", array_len(r, "entries")); },
     nullptr},
    {"glob",
     "Find files by glob pattern, e.g. src/**/*.ts or an absolute pattern with Full PC access.",
     {{"pattern", "string", nullptr}},
     Required::Listed,
     {"pattern"},
     glob_arm, ReadOnlyModes::keep, BatchClass::read,
     [](const json& r) { return fmt::format("found {} matches", array_len(r, "matches")); },
     nullptr},
    {"grep",
     "Search text files for a case-insensitive substring; returns file:line matches. Searches the workspace by "
     "default, or the folder named by path (an absolute path is allowed with Full PC access).",
     {{"query", "string", nullptr},
      {"globFilter", "string", "Optional filename filter like *.rs"},
      {"path", "string", "Optional folder to search; defaults to the workspace root"}},
     Required::Listed,
     {"query"},
     grep_arm, ReadOnlyModes::keep, BatchClass::read,
     [](const json& r) { return fmt::format("{} matches", array_len(r, "matches")); },
     nullptr},
    {"make_dir",
     "Create a directory, including any missing parents.",
     {{"path", "string", nullptr}},
     Required::Listed,
     {"path"},
     make_dir_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) { return fmt::format("created {}", text_key(r, "path")); },
     nullptr},
    {"delete_path",
     "Delete a file, or a directory when recursive is true. Deleting a non-empty directory without recursive "
     "fails.",
     {{"path", "string", nullptr}, {"recursive", "boolean", "Delete a directory and everything inside it"}},
     Required::Listed,
     {"path"},
     delete_path_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) { return fmt::format("deleted {}", text_key(r, "path")); },
     nullptr},
    {"move_path",
     "Move or rename a file or directory. Fails if the destination already exists.",
     {{"from", "string", nullptr}, {"to", "string", nullptr}},
     Required::Listed,
     {"from", "to"},
     move_path_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) { return fmt::format("moved {} -> {}", text_key(r, "from"), text_key(r, "to")); },
     nullptr},
    {"copy_path",
     "Copy a file or directory (recursively) to a new location.",
     {{"from", "string", nullptr}, {"to", "string", nullptr}},
     Required::Listed,
     {"from", "to"},
     copy_path_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) { return fmt::format("copied {} -> {}", text_key(r, "from"), text_key(r, "to")); },
     nullptr},
    {"run_command", kRunCommandDescription, {{"command", "string", nullptr}}, Required::Listed, {"command"},
     run_command_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json&) -> std::string { return "command finished"; }, nullptr},
    {"git_init", "Initialize a git repository in the workspace root.", {}, Required::Absent, {},
     git_init_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json&) -> std::string { return "initialized git"; }, nullptr},
    {"git_add_all", "Stage all changes in the workspace.", {}, Required::Absent, {},
     git_add_all_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json&) -> std::string { return "staged all changes"; }, nullptr},
    {"git_commit",
     "Commit staged changes with a message.",
     {{"message", "string", nullptr}},
     Required::Listed,
     {"message"},
     git_commit_arm, ReadOnlyModes::withhold, BatchClass::single,
     [](const json&) -> std::string { return "committed"; }, nullptr},
    {"git_status", "Show short git status.", {}, Required::Absent, {},
     git_status_arm, ReadOnlyModes::keep, BatchClass::read,
     [](const json&) -> std::string { return "git status"; }, nullptr},
    {"task",
     kTaskDescription,
     {{"description", "string", "Short 3-6 word label for the subtask"},
      {"prompt", "string", "Complete, self-contained instructions for the subagent"}},
     Required::Listed,
     {"description", "prompt"},
     task_arm, ReadOnlyModes::keep, BatchClass::task, nullptr, nullptr},
    {"pi_run",
     kPiRunDescription,
     {{"prompt", "string", "The task for the agent, written as a complete instruction"},
      {"model", "string", "Optional model pattern, e.g. provider/model"}},
     Required::Listed,
     {"prompt"},
     nullptr, ReadOnlyModes::withhold, BatchClass::single,
     [](const json&) -> std::string { return "delegation finished"; }, "delegation"},
    {"pi_install",
     kPiInstallDescription,
     {{"source", "string", "Package name or source, e.g. pi-web-access, npm:pi-lens, git:github.com/user/repo"}},
     Required::Listed,
     {"source"},
     nullptr, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) { return fmt::format("installed {}", text_key(r, "source")); },
     "package install"},
    {"pi_list",
     "Report whether the agent runtime is installed, its version, and the packages currently installed on this "
     "machine.",
     {},
     Required::Absent,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::read,
     [](const json&) -> std::string { return "packages checked"; }, "package check"},
    {"browser_open",
     kBrowserOpenDescription,
     {{"url", "string", "Project file path (e.g. index.html) or an http(s) URL"},
      {"path", "string", "Project file to preview; alias of url for local files"}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_read",
     "Computer use: list what is on the current page as text - url, title, visible text, and every interactive "
     "element with a selector you can pass to browser_click or browser_type. Call this before clicking so you aim "
     "at a real element.",
     {{"max", "number", "Maximum number of interactive elements to list (default 120)"}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::keep, BatchClass::single, nullptr, nullptr},
    {"browser_click",
     "Computer use: click an element in the browser window. The pointer is animated to the target so the user "
     "can see where it goes. Prefer a selector returned by browser_read; text also works, and x/y click that "
     "exact spot, which is how canvas content is reached.",
     {{"selector", "string", "CSS selector, e.g. #start or button.play"},
      {"text", "string", "Visible text of the element to click, e.g. Start"},
      {"x", "number", "Viewport x coordinate when aiming by position"},
      {"y", "number", "Viewport y coordinate when aiming by position"}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_type",
     "Computer use: type into the page. Give a selector to target a field, or omit it to type into whatever "
     "currently has focus. Each character is dispatched as a real key press so page listeners react.",
     {{"text", "string", "Text to type"},
      {"selector", "string", "Optional field to focus first"},
      {"submit", "boolean", "Press Enter after typing"}},
     Required::Listed,
     {"text"},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_press",
     "Computer use: press one key in the browser window, e.g. Enter, Tab, Escape, ArrowDown, or a single "
     "character.",
     {{"key", "string", "Key name such as Enter, Tab, Escape, ArrowUp, Space"}},
     Required::Listed,
     {"key"},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_scroll",
     "Computer use: scroll the page in the browser window.",
     {{"dy", "number", "Pixels to scroll down; negative scrolls up (default 400)"}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_hover",
     "Computer use: move the pointer over an element without clicking, for menus and tooltips that open on "
     "hover. Takes the same selector/text/x-y targets as browser_click.",
     {{"selector", "string", "CSS selector, e.g. #menu"},
      {"text", "string", "Visible text of the element to hover"},
      {"x", "number", nullptr},
      {"y", "number", nullptr}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_drag",
     "Computer use: press at one point and release at another, for drag handles, sliders and canvas controls. "
     "Name the start with selector/text/x-y and the end with toSelector or toX/toY.",
     {{"selector", "string", "Start element selector"},
      {"text", "string", "Visible text of the start element"},
      {"x", "number", "Start x when aiming by position"},
      {"y", "number", "Start y when aiming by position"},
      {"toSelector", "string", "End element selector"},
      {"toX", "number", "End x coordinate"},
      {"toY", "number", "End y coordinate"}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"browser_screenshot", kBrowserScreenshotDescription, {{"label", "string", kLabel}}, Required::Listed, {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single, nullptr, nullptr},
    {"take_screenshot",
     kTakeScreenshotDescription,
     {{"url", "string",
       "Optional page to capture: a path inside the project, or an http(s) URL such as http://localhost:5173. "
       "Defaults to the project's index.html."},
      {"label", "string", kLabel},
      {"delayMs", "number", "Milliseconds to let the page settle before capturing (default 2500)"},
      {"width", "number", "Viewport width in pixels (default 1280)"},
      {"height", "number", "Viewport height in pixels (default 800; raise it for long pages)"}},
     Required::Listed,
     {},
     nullptr, ReadOnlyModes::withhold, BatchClass::single,
     [](const json& r) {
       // A result with width 1280 and height 800 gives "captured 1280x800 screenshot". If the arm
       // leaves height out, the line reads "captured 1280x0 screenshot" and nothing is thrown, so
       // a zero here means a missing key as well as a real zero.
       return fmt::format("captured {}x{} screenshot", count_key(r, "width"), count_key(r, "height"));
     },
     nullptr},
    {"done",
     "Finish the task. The summary is what the user reads, so keep it short, plain and beginner-friendly: what "
     "changed, what it means for them, how to see it. A small markdown table is welcome when comparing things. "
     "Say plainly anything you could not check.",
     {{"summary", "string", nullptr}},
     Required::Listed,
     {"summary"},
     done_arm, ReadOnlyModes::keep, BatchClass::single, nullptr, nullptr},
};

}  // namespace

// The span views the static table itself, so it and every pointer into it stay valid until the
// program ends. The order of the rows is the order the model sees, so moving a row changes what is
// sent. The params and required_names lists only refer to their elements; these live as long as
// the table because they are written directly in its initializer, and a copied row refers to the
// same elements.
std::span<const ToolRow> tool_table() { return kTools; }

// Compares the characters, not the pointers, with no trimming and no change of case: "grep" finds
// its row, "Grep" and "grep " find none. The scan takes the first match, so a second row of the
// same name could never be reached; names have to stay unique. With a few dozen rows a plain scan
// is enough.
const ToolRow* find_tool(std::string_view name) {
  // The loop variable has to be a reference: by value, the returned address would be that of a
  // copy that dies with the loop step.
  for (const auto& row : kTools)
    if (row.name == name) return &row;
  // Names can come from the model, so an unknown one is an ordinary outcome and not an error here;
  // callers must test for null before they use the row.
  return nullptr;
}

// The class is a separate choice from ReadOnlyModes and cannot be derived from it: pi_list is
// `read` but withheld in the read-only modes, while browser_read is kept in them but `single`, so
// it holds its place among clicks and typing. For the calls grep, glob, write_file, read_file the
// classes are read, read, single, read: the first two run side by side, then the write alone, then
// the last read.
BatchClass batch_class(std::string_view name) {
  const ToolRow* row = find_tool(name);
  // An unknown name gets the most careful class: the call runs alone and in its place, so whatever
  // handles it cannot overlap with its neighbours.
  return row ? row->batch : BatchClass::single;
}

}  // namespace tessa::tools
