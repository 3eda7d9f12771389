// Hostile input through the real core (tessa-invoke's serving form, as the page's contract tests
// use it): devices and pipes where files belong, JSON nested far too deep, damaged stored files,
// huge texts and NUL characters. Every call answers at once, briefly, and the core keeps serving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "fixtures/files.h"
#include "fixtures/invoke_child.h"
#include "fixtures/temp_dir.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace tessa {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::TempDir;

const std::string kInvoke = std::string(TESSA_BIN_DIR) + "/tessa-invoke";
// Time allowed for one call, measured over the whole HTTP round trip.
constexpr auto kPrompt = std::chrono::seconds(1);
// Limit in bytes for a reply. It is far below the 8,000,000 byte texts sent here, so an answer
// that echoes its input in full fails.
constexpr std::size_t kShortAnswer = 20000;

// nested(3) gives "[[[]]]": valid JSON, so depth is the one thing there is to object to.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One tessa-invoke server in its own HOME; D is its application-data folder.
struct Core {
  // Declared before child, so that the server process object is destroyed first and its home
  // folder afterwards.
  TempDir home;
  fs::path data = home / "data/com.pendrowik.tessarivolta";
  std::unique_ptr<Child> child;
  std::string base, token;

  // prepare runs when the data folder exists but the server does not, which lets it plant files
  // that are read at start-up. It may use home and data, but must not call anything on the core,
  // as child is still null.
  explicit Core(const std::function<void(Core&)>& prepare = {}) {
    util::create_private_dirs(data);
    if (prepare) prepare(*this);
    child = std::make_unique<Child>(std::vector<std::string>{kInvoke, "--serve"}, home.path());
    // The server's first output line is a JSON object with the port and the token that later
    // requests need.
    const auto hello = util::parse_json_or_discarded(child->read_line(std::chrono::seconds(5)));
    if (!hello.is_object()) {
      // The ASSERT macros cannot be used in a constructor, so the failure is noted and base stays
      // empty; the calls that follow then fail too.
      ADD_FAILURE() << "the core did not start";
      return;
    }
    base = "http://127.0.0.1:" + std::to_string(hello["port"].get<int>());
    token = hello["token"];
  }

  struct Answer {
    bool ok = false;
    json value;
    std::string body;
    std::chrono::steady_clock::duration took{};
  };
  // args is JSON text pasted into the request as it stands. That way nesting far beyond what could
  // be built as a json value can be sent, but cmd and args must already be properly written JSON.
  Answer call(const std::string& cmd, const std::string& args) {
    const auto start = std::chrono::steady_clock::now();
    auto r = testing::request("POST", base + "/invoke", token, R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
    Answer a;
    // Taken before the reply is parsed, so the test's own work on a large body is not counted.
    a.took = std::chrono::steady_clock::now() - start;
    a.body = r.body;
    const auto reply = util::parse_json_or_discarded(r.body);
    // A reply that is not a JSON object leaves ok false and value null, and the raw body stays
    // available for the failure message.
    if (reply.is_object()) a.ok = reply.value("ok", false), a.value = reply.value("value", json());
    return a;
  }
  // Whether the core still answers a plain command.
  bool serving() { return call("get_settings", "{}").ok; }
  // The core's standard error once it has been stopped.
  std::string stop() {
    // finish ends the process, so no call can follow stop().
    auto [code, out, err] = child->finish();
    return err;
  }
};

// The faults found by trying the core as an outside tester would; each answers at once now.
TEST(HostileInput, ReproductionsAnswerAtOnceAndTheCoreKeepsServing) {
  // Eight million characters, used as a model name, as a value of the wrong type and as a folder
  // path.
  const std::string big(8'000'000, 'm');
  struct Case {
    const char* what;
    // Plants the case's files before the server starts; left empty when the request alone is the
    // test.
    std::function<void(Core&)> prepare;
    // args stays empty where the text needs a path inside the temporary home, which is not known
    // until the core exists. The loop below fills it in.
    std::string cmd, args;
    bool ok;
    std::function<std::string(Core&)> answer;  // the error text, or the value as JSON text
  } cases[] = {
      {"a device as an image",
       {},
       "read_image_data_url",
       R"({"path":"/dev/zero"})",
       false,
       [](Core&) { return "/dev/zero is not a file"; }},
      {"a pipe named like an image in the project",
       [](Core& c) {
         // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody
         // does here, so an answer within a second shows that the command did not wait on it.
         fs::create_directories(c.home / "proj");
         ::mkfifo((c.home / "proj/p.png").c_str(), 0600);
       },
       "read_image_data_url", "", false, [](Core& c) { return (c.home / "proj/p.png").string() + " is not a file"; }},
      {"a pipe among the chats",
       [](Core& c) {
         // A listing passes over the pipe and still succeeds with an empty list, whereas a command
         // that asks for one particular file reports it.
         fs::create_directories(c.data / "threads"), ::mkfifo((c.data / "threads/global__x.json").c_str(), 0600);
       },
       "list_threads", "{}", true, [](Core&) { return "[]"; }},
      {"a pipe as a checkpoint",
       [](Core& c) {
         // The file is named after the session id, so asking to restore s1 leads straight to this
         // pipe.
         fs::create_directories(c.data / "checkpoints"), ::mkfifo((c.data / "checkpoints/s1.json").c_str(), 0600);
       },
       "restore_checkpoint", R"({"sessionId":"s1"})", false,
       [](Core& c) { return (c.data / "checkpoints/s1.json").string() + " is not a file"; }},
      {"a pipe as the settings file", [](Core& c) { ::mkfifo((c.data / "settings.json").c_str(), 0600); },
       "get_settings", "{}", true,
       [](Core&) {
         // Both sides are parsed before they are compared, so the order of the keys does not
         // matter. With a pipe in place settingsVersion is 0, while a damaged regular file ends up
         // with 3 in the start-up test further down.
         return R"({"provider":"zevuvozered","model":"deepseek/deepseek-v4.1-flash","baseUrl":null,"maxIterations":100,"theme":"light","recentProjects":[],"permission":"full","workspaceDir":null,"lastProject":null,"settingsVersion":0,"agentMode":"none","reasoningEffort":"medium"})";
       }},
      {"a chat saved 60,000 levels deep",
       [](Core& c) {
         fs::create_directories(c.data / "threads");
         // The file is well-formed JSON with an id that matches the request, so the depth limit
         // alone is what makes it unreadable.
         util::write_file_atomic(c.data / "threads/global__x.json", R"({"id":"x","m":)" + nested(60000) + "}");
       },
       "load_thread", R"({"id":"x"})", false,
       [](Core& c) {
         // Stored files and request arguments share the limit of 256 levels; for a file the path
         // is put in front so that the user can find it.
         return "the chat file " + (c.data / "threads/global__x.json").string() +
                " is damaged: JSON nested deeper than 256 levels";
       }},
      {"arguments nested 200,000 levels deep",
       {},
       "get_settings",
       R"({"a":)" + nested(200000) + "}",
       false,
       [](Core&) { return "JSON nested deeper than 256 levels"; }},
      {"a chat nested 20,000 levels deep to save",
       {},
       "save_thread",
       R"({"thread":{"id":"x","m":)" + nested(20000) + "}}",
       false,
       [](Core&) { return "JSON nested deeper than 256 levels"; }},
      {"a huge model name",
       {},
       "save_settings",
       R"({"provider":"zevuvozered","model":")" + big + R"(","maxIterations":5})",
       false,
       [](Core&) {
         // For a text that is too long the answer gives its length and the limit but none of the
         // text.
         return "invalid args `model` for command `save_settings`: invalid length 8000000, expected a string of at "
                "most 4096 bytes";
       }},
      {"a huge value of the wrong type",
       {},
       "save_settings",
       R"({"provider":"zevuvozered","model":"m","maxIterations":")" + big + "\"}",
       false,
       [](Core&) {
         // A wrong type is normally shown with its value. Here the first 200 characters and the
         // full size appear instead, which keeps the reply under kShortAnswer.
         return "invalid args `maxIterations` for command `save_settings`: invalid type: string \"" +
                std::string(200, 'm') + "\"... (8000000 bytes), expected u32";
       }},
      {"a huge folder to browse",
       {},
       "browse_dirs",
       R"({"path":")" + big + "\"}",
       false,
       [](Core&) { return "File name too long (os error 36)"; }},
      {"a NUL inside a project's parent", [](Core& c) { util::write_file_atomic(c.home / "index.html", "x"); },
       "create_project", "", false,
       [](Core& c) {
         // The parent is an existing file followed by a NUL and "/..". A system call would stop at
         // the NUL and see just index.html, so the text is refused before it is used as a path,
         // with the NUL shown as \0.
         return "invalid args `parent` for command `create_project`: invalid value: string \"" +
                (c.home / "index.html").string() + "\\0/..\", expected a string without NUL characters";
       }},
      {"a damaged chat",
       [](Core& c) {
         fs::create_directories(c.data / "threads");
         util::write_file_atomic(c.data / "threads/global__x.json", "{\n  \"id\": \"x\",\n  \"title\": tru\n}");
       },
       "load_thread", R"({"id":"x"})", false,
       [](Core& c) {
         return "the chat file " + (c.data / "threads/global__x.json").string() +
                " is damaged: not valid JSON (line 3, column 15)";
       }},
      {"a damaged checkpoint",
       [](Core& c) {
         fs::create_directories(c.data / "checkpoints");
         // This file is valid JSON but has no snapshots, so the fields are checked as well as the
         // syntax.
         util::write_file_atomic(c.data / "checkpoints/s1.json", R"({"session_id":"s1"})");
       },
       "restore_checkpoint", R"({"sessionId":"s1"})", false,
       [](Core& c) {
         return "the checkpoint file " + (c.data / "checkpoints/s1.json").string() +
                " is damaged: missing field `snapshots`";
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server with its own home for each case, because the planted files must be there at
    // start-up and must not affect the next case.
    Core core(c.prepare);
    std::string args = c.args;
    if (c.cmd == "read_image_data_url" && args.empty()) {
      // The folder is opened as the project first, so that the pipe lies inside the project when
      // the image is requested.
      ASSERT_TRUE(core.call("open_project", json({{"path", (core.home / "proj").string()}}).dump()).ok);
      args = json({{"path", (core.home / "proj/p.png").string()}}).dump();
    }
    if (c.cmd == "create_project" && args.empty())
      args =
          json({{"parent", (core.home / "index.html").string() + std::string(1, '\0') + "/.."}, {"name", "p"}}).dump();
    const auto a = core.call(c.cmd, args);
    EXPECT_LT(a.took, kPrompt);
    // Just the start of the body is printed, as a failing reply could be millions of bytes long.
    EXPECT_EQ(a.ok, c.ok) << a.body.substr(0, 300);
    if (c.ok) {
      // A successful answer is written in the table as JSON text and parsed here, while an error
      // is compared as the plain string it is.
      EXPECT_EQ(a.value, json::parse(c.answer(core)));
    } else {
      EXPECT_EQ(a.value, c.answer(core));
    }
    EXPECT_LT(a.body.size(), kShortAnswer);
    EXPECT_TRUE(core.serving());
    if (c.cmd == "create_project") {
      // The refused creation must not leave a project open.
      EXPECT_EQ(core.call("current_project", "{}").value, nullptr);
    }
    // Damaged stored files stay where they are; nothing is moved or rewritten by reading them.
    if (c.cmd == "load_thread") {
      EXPECT_TRUE(fs::exists(core.data / "threads/global__x.json"));
    }
  }
}

// A NUL in a text that becomes a path, an address or a process argument would cut it short there
// ("\0evil" would install "npm:"): every such text is refused whole, naming the argument, and
// nothing is done.
TEST(HostileInput, NulInTextsThatNameSomethingOutsideIsRefused) {
  // The NUL is appended as a char, so the string keeps its full length: nul("", "evil") is five
  // bytes, and the first of them is the NUL.
  const auto nul = [](const std::string& before, const std::string& after) { return before + '\0' + after; };
  // Used inside the args of run_agent_cmd. The refusal names the outer argument "args", not the
  // path field in which the NUL was found.
  const json attachment = {
      {"path", nul("/etc/passwd", ".png")}, {"name", "a.png"}, {"kind", "image"}, {"mime", "image/png"}, {"size", 1}};
  // Where an argument is a list, the offending element is the one shown: for {"npm:ok",
  // "npm:a\0b"} the answer quotes the second.
  struct Case {
    std::string cmd;
    json args;
    std::string key, shown;  // the argument refused and the text as the answer shows it
  } cases[] = {
      {"pi_install_package", {{"source", nul("", "evil")}}, "source", "\\0evil"},
      {"pi_remove_package", {{"source", nul("npm:left", "pad")}}, "source", "npm:left\\0pad"},
      {"pi_install_many", {{"sources", {"npm:ok", nul("npm:a", "b")}}}, "sources", "npm:a\\0b"},
      {"pane_browser_open",
       {{"url", nul("http://127.0.0.1:9/a", "b")}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}},
       "url",
       "http://127.0.0.1:9/a\\0b"},
      {"pane_browser_navigate", {{"url", nul("http://127.0.0.1:9/a", "b")}}, "url", "http://127.0.0.1:9/a\\0b"},
      {"open_external", {{"url", nul("https://example.com/a", "b")}}, "url", "https://example.com/a\\0b"},
      {"save_settings",
       {{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 5}, {"baseUrl", nul("http://127.0.0.1:9", "")}},
       "baseUrl",
       "http://127.0.0.1:9\\0"},
      {"save_settings",
       {{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 5}, {"workspaceDir", nul("/tmp", "/x")}},
       "workspaceDir",
       "/tmp\\0/x"},
      {"test_connection", {{"model", nul("m", "x")}}, "model", "m\\0x"},
      {"save_api_key", {{"provider", "zevuvozered"}, {"key", nul("k", "x")}}, "key", "k\\0x"},
      {"set_runtime_key", {{"provider", nul("zevuvozered", "")}, {"key", "k"}}, "provider", "zevuvozered\\0"},
      {"open_project", {{"path", nul("/tmp", "/x")}}, "path", "/tmp\\0/x"},
      {"browse_dirs", {{"path", nul("/tmp", "/x")}}, "path", "/tmp\\0/x"},
      {"create_folder", {{"parent", "/tmp"}, {"name", nul("a", "b")}}, "name", "a\\0b"},
      {"read_file_preview", {{"path", nul("a", "b")}}, "path", "a\\0b"},
      {"read_image_data_url", {{"path", nul("/tmp/a", ".png")}}, "path", "/tmp/a\\0.png"},
      {"copy_image_to_clipboard", {{"path", nul("/tmp/a", ".png")}}, "path", "/tmp/a\\0.png"},
      {"save_image_as", {{"source", nul("/tmp/a", ".png")}}, "source", "/tmp/a\\0.png"},
      {"attach_files", {{"paths", {nul("/etc/passwd", ".png")}}}, "paths", "/etc/passwd\\0.png"},
      {"save_attachment", {{"name", nul("a", ".png")}, {"dataBase64", "eA=="}}, "name", "a\\0.png"},
      {"pane_browser_history", {{"action", nul("back", "")}}, "action", "back\\0"},
      {"get_api_key_status", {{"provider", nul("zevuvozered", "x")}}, "provider", "zevuvozered\\0x"},
      {"run_agent_cmd",
       {{"args", {{"sessionId", "s1"}, {"prompt", "hi"}, {"attachments", {attachment}}}}},
       "args",
       "/etc/passwd\\0.png"},
      {"run_agent_cmd",
       {{"args", {{"sessionId", "s1"}, {"prompt", "hi"}, {"model", nul("m", "/../x")}}}},
       "args",
       "m\\0/../x"},
  };
  // One core takes all the cases, so the checks after the loop cover anything that any of the
  // refused calls left behind.
  Core core;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.key);
    const auto a = core.call(c.cmd, c.args.dump());
    EXPECT_FALSE(a.ok);
    // The same sentence is expected from all these commands, with the argument, the command and
    // the shown text filled in.
    EXPECT_EQ(a.value, "invalid args `" + c.key + "` for command `" + c.cmd + "`: invalid value: string \"" + c.shown +
                           "\", expected a string without NUL characters");
    EXPECT_LT(a.took, kPrompt);
  }
  EXPECT_EQ(core.call("current_project", "{}").value, nullptr);
  // run_agent_cmd was refused for session s1, so no run may have begun that would leave its
  // checkpoint.
  EXPECT_FALSE(fs::exists(core.home / "data/com.pendrowik.tessarivolta/checkpoints/s1.json"));
  // Texts that are only shown, stored or looked up keep their NUL and get the command's own answer.
  EXPECT_TRUE(core.call("debug_log", json({{"message", nul("a", "b")}}).dump()).ok);
  // These commands accept the NUL in their arguments. An id may still be turned down, but then
  // with the command's own wording, such as "invalid thread id".
  const struct {
    std::string cmd;
    json args, answer;
  } kept[] = {
      {"list_threads", {{"project", nul("/home", "x")}}, json::array()},
      {"delete_all_threads", {{"project", nul("/home", "x")}}, 0},
      {"load_thread", {{"id", nul("t", "")}}, "invalid thread id"},
      {"restore_checkpoint", {{"sessionId", nul("s", "")}}, "invalid session id"},
      {"stop_agent", {{"sessionId", nul("s", "")}}, nullptr},
      {"pi_ui_response", {{"id", nul("engine", "id")}, {"answer", {{"cancelled", true}}}}, nullptr},
  };
  for (const auto& k : kept) {
    SCOPED_TRACE(k.cmd);
    // Just the value is compared, since the table mixes successful answers with error texts.
    EXPECT_EQ(core.call(k.cmd, k.args.dump()).value, k.answer);
  }
  EXPECT_TRUE(core.serving());
}

// One value of the wrong type, truncated text, an empty file: the core starts with the defaults
// and the user's file is kept beside the new one, as the start-up log says.
TEST(HostileInput, DamagedSettingsFileIsKeptAsideAtStartUp) {
  // In order: a value of the wrong type, text cut off in the middle of a string, and an empty
  // file.
  for (const std::string& text : {std::string(R"({"permission":"workspace","maxIterations":"many"})"),
                                  std::string(R"({"permission":"workspace","theme":"da)"), std::string()}) {
    SCOPED_TRACE(text);
    Core core([&](Core& c) { util::write_file_atomic(c.data / "settings.json", text); });
    const auto a = core.call("get_settings", "{}");
    ASSERT_TRUE(a.ok);
    // The first two texts ask for "workspace", yet the default "full" comes back: one bad value
    // discards the whole file, including the entries that could be read.
    EXPECT_EQ(a.value["permission"], "full");
    EXPECT_EQ(a.value["settingsVersion"], 3);
    // There must be exactly one file kept aside, holding the same bytes as before.
    EXPECT_EQ(testing::kept_aside(core.data, "settings.json"), std::vector<std::string>{text});
    // The log is available once the process has ended, so the calls to the core have to come
    // before this.
    const std::string log = core.stop();
    EXPECT_NE(log.find("[startup] settings: " + (core.data / "settings.json").string() + " is damaged"),
              std::string::npos)
        << log;
    // The kept file's name goes on after "damaged-", so the test looks for the beginning of the
    // name.
    EXPECT_NE(log.find("kept as " + (core.data / "settings.json.damaged-").string()), std::string::npos) << log;
  }
}

// Every registered command, sent wrong types, deep nesting, huge text and NUL characters under
// every argument name the commands read: each answers promptly and briefly, and the core goes on.
TEST(HostileInput, EveryCommandAnswersHostileArguments) {
  const std::vector<std::string> commands = {"attach_files",
                                             "browser_result",
                                             "browse_dirs",
                                             "clear_api_key",
                                             "copy_image_to_clipboard",
                                             "create_folder",
                                             "create_project",
                                             "current_project",
                                             "debug_log",
                                             "delete_all_threads",
                                             "delete_thread",
                                             "get_api_key_status",
                                             "get_settings",
                                             "list_threads",
                                             "load_thread",
                                             "open_external",
                                             "open_project",
                                             "pick_files",
                                             "preview_server_url",
                                             "read_file_preview",
                                             "read_image_data_url",
                                             "rename_thread",
                                             "restore_checkpoint",
                                             "run_agent_cmd",
                                             "save_api_key",
                                             "save_attachment",
                                             "save_image_as",
                                             "save_settings",
                                             "save_thread",
                                             "set_runtime_key",
                                             "stop_agent",
                                             "test_connection",
                                             "workspace_tree",
                                             "plugin:updater|check",
                                             "plugin:updater|download_and_install",
                                             "plugin:updater|cancel",
                                             "pi_catalog",
                                             "pi_install_many",
                                             "pi_install_package",
                                             "pi_remove_package",
                                             "pi_status",
                                             "pi_ui_response",
                                             "pane_browser_open",
                                             "pane_browser_close",
                                             "pane_browser_bounds",
                                             "pane_browser_navigate",
                                             "pane_browser_history",
                                             "pane_browser_visible",
                                             "pane_browser_paused",
                                             "pane_browser_overlay",
                                             "pane_browser_state",
                                             "capture_pane_png",
                                             "pane_design_set",
                                             "pane_design_poll",
                                             "pane_design_shot"};
  {
    // The list above is the whole command table: a new command joins this test.
    platform::HeadlessShell shell;
    app::Dispatcher dispatcher(std::make_shared<core::AppState>(core::Settings{}, std::nullopt), shell);
    app::register_all_commands(dispatcher);
    // Equal sizes, together with has() being true for each name, make list and table the same set,
    // as long as no name is listed twice.
    ASSERT_EQ(dispatcher.size(), commands.size());
    for (const auto& name : commands) EXPECT_TRUE(dispatcher.has(name)) << name;
  }
  // One value is sent under all of these names at once, so a command finds its own arguments
  // filled without the test knowing which ones it reads. A command that reads a new name needs it
  // added here.
  const char* keys[] = {"path",
                        "paths",
                        "parent",
                        "name",
                        "id",
                        "project",
                        "thread",
                        "title",
                        "sessionId",
                        "provider",
                        "model",
                        "key",
                        "url",
                        "message",
                        "prompt",
                        "history",
                        "attachments",
                        "dataBase64",
                        "source",
                        "suggestedName",
                        "maxIterations",
                        "baseUrl",
                        "theme",
                        "permission",
                        "workspaceDir",
                        "agentMode",
                        "reasoningEffort",
                        "profile",
                        "compact",
                        "ok",
                        "result",
                        "error",
                        "rid",
                        "onEvent",
                        "sources",
                        "x",
                        "y",
                        "width",
                        "height",
                        "visible",
                        "paused",
                        "shown",
                        "direction"};
  const std::string values[] = {
      "1.5",          "[true]", "{}", nested(250), "\"" + std::string(300'000, 'x') + "\"", R"("/etc\u0000/x")",
      R"("..\u0000")"};
  // The first three are arguments that are no object at all, and the fourth is nested too deep to
  // be parsed.
  std::vector<std::string> argument_sets = {"[1,2]", "null", "\"text\"", R"({"a":)" + nested(100000) + "}"};
  for (const auto& value : values) {
    std::string set = "{";
    // Builds {"path":1.5,"paths":1.5, and so on. The comma is left out while the text is still
    // just the opening brace, that is, one character long.
    for (const char* key : keys) set += std::string(set.size() > 1 ? "," : "") + "\"" + key + "\":" + value;
    argument_sets.push_back(set + "}");
  }

  // The same core takes all 55 commands with 11 argument sets each, so harm done by one call can
  // show in those after it.
  Core core;
  for (const auto& cmd : commands) {
    for (const auto& args : argument_sets) {
      SCOPED_TRACE(cmd + " " + args.substr(0, 60));
      // A connection test goes to the settings' provider: here a closed port on this machine.
      if (cmd == "test_connection") {
        // Saved again before each argument set, so the address used does not depend on what
        // earlier calls left in the settings.
        ASSERT_TRUE(core.call("save_settings", R"({"provider":"zevuvozered","model":"m","maxIterations":5,)"
                                               R"("baseUrl":"http://127.0.0.1:1"})")
                        .ok);
      }
      const auto a = core.call(cmd, args);
      EXPECT_FALSE(a.body.empty()) << "no answer";
      // Looser than kPrompt: with 43 names holding 300,000 characters each, the largest set is
      // about 13 MB.
      EXPECT_LT(a.took, std::chrono::seconds(5));
      EXPECT_LT(a.body.size(), kShortAnswer);
      // Success is allowed, because some commands ignore these arguments. What counts is that a
      // failure carries a readable text.
      if (!a.ok) {
        // Stops the test here if the value is no string, since get<std::string>() on another type
        // would throw.
        ASSERT_TRUE(a.value.is_string());
        EXPECT_FALSE(a.value.get<std::string>().empty());
        // The JSON library begins its own messages this way; an error should be worded by the
        // command and not pass one on.
        EXPECT_EQ(a.value.get<std::string>().find("json.exception"), std::string::npos);
      }
    }
    // Checked after a command's whole group of sets. It ends the test on failure, as the remaining
    // commands would fail merely because the core is gone, and the message names the command that
    // preceded it.
    ASSERT_TRUE(core.serving()) << cmd;
  }
}

}  // namespace
}  // namespace tessa
