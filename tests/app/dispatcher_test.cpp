/*
 * Checks how Dispatcher finds a command, hands it its arguments, reports bad ones and chooses the
 * thread it runs on. Most tests add a small handler of their own and send it JSON, either with
 * call, which waits and returns the ok flag with the answer, or with invoke, which tells at once
 * whether the name is known and answers through a callback. What an Args reader throws inside a
 * handler comes back as a failed answer that names the argument and the command. The last test
 * registers the real commands instead and holds them against a written list of names and kinds.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/headless_shell.h"

namespace tessa::app {
namespace {

using core::invalid_length;
using core::missing_field;
using core::read_string;
using core::settings_defaults;
using core::type_error;
// The dispatcher refers to the shell, so the shell is declared first and outlives it.
struct DispatcherFixture : ::testing::Test {
  platform::HeadlessShell shell;
  Dispatcher dispatcher{std::make_shared<AppState>(settings_defaults(), std::nullopt), shell};
};

TEST_F(DispatcherFixture, ArgumentErrorsUseTheReaderTexts) {
  // One handler covers all the readers: "kind" picks the reader and "v" is the value under test. A
  // kind not named here, such as "opt", falls through to opt_text.
  dispatcher.add("probe", Runs::Sync, [](const Args& a, const CommandContext&) {
    const auto kind = a.text("kind");
    if (kind == "text") return ordered_json(a.text("v"));
    if (kind == "u32") return ordered_json(a.u32("v"));
    if (kind == "bool") return ordered_json(a.boolean("v"));
    if (kind == "texts") return ordered_json(a.texts("v"));
    if (kind == "number") return ordered_json(a.number("v"));
    // A missing key and an explicit null both read as no value, unlike text, which refuses the two
    // with different messages.
    return ordered_json(a.opt_text("v").value_or("absent"));
  });
  // The u32 cases sit on the edges of the range: 4294967295 passes, while 4294967296 and -1 are an
  // "invalid value", the right kind of number but out of range. A floating point number is an
  // "invalid type" even when it is whole, as 100.0 is.
  struct Case {
    json body;
    bool ok;
    ordered_json answer;
  } cases[] = {
      {{{"kind", "text"}}, false,
       "invalid args `v` for command `probe`: command probe missing required key v"},
      {{{"kind", "text"}, {"v", nullptr}}, false,
       "invalid args `v` for command `probe`: invalid type: null, expected a string"},
      {{{"kind", "u32"}, {"v", 1.5}}, false,
       "invalid args `v` for command `probe`: invalid type: floating point `1.5`, expected u32"},
      {{{"kind", "u32"}, {"v", -1}}, false,
       "invalid args `v` for command `probe`: invalid value: integer `-1`, expected u32"},
      {{{"kind", "u32"}, {"v", 4294967296ull}}, false,
       "invalid args `v` for command `probe`: invalid value: integer `4294967296`, expected u32"},
      {{{"kind", "u32"}, {"v", 4294967295ull}}, true, 4294967295ull},
      {{{"kind", "u32"}, {"v", 0}}, true, 0},  // a signed JSON integer that is not negative
      {{{"kind", "u32"}, {"v", 100.0}}, false,
       "invalid args `v` for command `probe`: invalid type: floating point `100.0`, expected u32"},
      {{{"kind", "u32"}, {"v", 1e20}}, false,
       "invalid args `v` for command `probe`: invalid type: floating point `100000000000000000000.0`, expected u32"},
      {{{"kind", "u32"}, {"v", -2.5e-7}}, false,
       "invalid args `v` for command `probe`: invalid type: floating point `-0.00000025`, expected u32"},
      {{{"kind", "bool"}, {"v", "a\n\"b\"\\\x01"}}, false,
       "invalid args `v` for command `probe`: invalid type: string \"a\\n\\\"b\\\"\\\\\\u{1}\", expected a boolean"},
      {{{"kind", "bool"}, {"v", "true"}}, false,
       "invalid args `v` for command `probe`: invalid type: string \"true\", expected a boolean"},
      {{{"kind", "texts"}, {"v", {"a", 1}}}, false,
       "invalid args `v` for command `probe`: invalid type: integer `1`, expected a string"},
      {{{"kind", "number"}, {"v", 10.5}}, true, 10.5},
      {{{"kind", "opt"}, {"v", nullptr}}, true, "absent"},
      {{{"kind", "opt"}, {"extra", 1}}, true, "absent"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = dispatcher.call("probe", c.body);
    EXPECT_EQ(ok, c.ok) << c.body.dump();
    EXPECT_EQ(answer, c.answer) << c.body.dump();
  }
}

TEST_F(DispatcherFixture, UnknownNamesAreNotMatched) {
  dispatcher.add("create_project", Runs::Sync, [](const Args&, const CommandContext&) { return ordered_json(); });
  // For an unknown name invoke returns false, and call turns the same case into a "not found"
  // answer. Upper case or a trailing space is enough to miss, because names are compared exactly.
  EXPECT_FALSE(dispatcher.invoke("Create_Project", json::object(), [](bool, const ordered_json&) {}));
  EXPECT_FALSE(dispatcher.invoke("create_project ", json::object(), [](bool, const ordered_json&) {}));
  auto [ok, answer] = dispatcher.call("Create_Project", json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Command Create_Project not found");
}

TEST_F(DispatcherFixture, OtherKindsAndBodiesNeverCrash) {
  dispatcher.add("kinds", Runs::Sync, [](const Args& a, const CommandContext&) {
    ordered_json out = ordered_json::object();
    // The readers return plain json while the answer is an ordered_json, so the value goes through
    // text to change type.
    out["value"] = ordered_json::parse(a.value("v").dump());
    out["opt"] = a.opt_value("o") ? ordered_json::parse(a.opt_value("o")->dump()) : ordered_json("absent");
    return out;
  });
  // For value() a null that is present is a value, and only a missing key is an error. A body that
  // is not an object, such as an array, a text or null, behaves like an object without keys.
  struct Case {
    json body;
    bool ok;
    ordered_json answer;
  } cases[] = {
      {{{"v", nullptr}}, true, {{"value", nullptr}, {"opt", "absent"}}},
      {{{"v", {1, "a"}}, {"o", {{"k", 1}}}}, true, {{"value", {1, "a"}}, {"opt", {{"k", 1}}}}},
      {{{"o", 1}}, false, "invalid args `v` for command `kinds`: command kinds missing required key v"},
      {json::array({1, 2}), false, "invalid args `v` for command `kinds`: command kinds missing required key v"},
      {"text", false, "invalid args `v` for command `kinds`: command kinds missing required key v"},
      {nullptr, false, "invalid args `v` for command `kinds`: command kinds missing required key v"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = dispatcher.call("kinds", c.body);
    EXPECT_EQ(ok, c.ok) << c.body.dump();
    EXPECT_EQ(answer, c.answer) << c.body.dump();
  }
  // Args is built by hand because a bytes payload cannot be expressed as the JSON body that call
  // takes.
  Args raw("open_project", json(), /*raw_bytes=*/true);
  try {
    raw.text("path");
    // Without this line the test would pass when text() returns normally, since the checks sit in
    // the catch block.
    ADD_FAILURE() << "a bytes payload decodes nothing";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `path` for command `open_project`: command open_project expected a value for key path "
                 "but the IPC call used a bytes payload");
  }
}

TEST_F(DispatcherFixture, RecordErrorsAreWrappedWithTheKey) {
  dispatcher.add("run_agent_cmd", Runs::Async, [](const Args& a, const CommandContext&) {
    // record hands the raw value to the given reader and puts the argument and command names in
    // front of whatever that reader throws.
    a.record("args", [](const json& v) {
      if (v.is_array()) {
        // The array form is checked for length before anything else, so {1, 2} reports length 2
        // and its elements are not looked at.
        if (v.size() < 8) throw invalid_length(v.size(), "struct RunAgentArgs with 8 elements");
        return 0;
      }
      if (!v.is_object()) throw type_error(v, "struct RunAgentArgs");
      if (!v.contains("sessionId")) throw missing_field("sessionId");
      // For a false sessionId, read_string throws the type error. The returned number just gives
      // the lambda one return type; the handler ignores it.
      return read_string(v["sessionId"]).empty() ? 0 : 1;
    });
    return ordered_json();
  });
  // A missing "args" key gets the same prefix, although the reader is not reached in that case.
  const std::string prefix = "invalid args `args` for command `run_agent_cmd`: ";
  struct Case {
    json body;
    std::string cause;
  } cases[] = {
      {{{"args", "go"}}, "invalid type: string \"go\", expected struct RunAgentArgs"},
      {{{"args", {1, 2}}}, "invalid length 2, expected struct RunAgentArgs with 8 elements"},
      {{{"args", json::object()}}, "missing field `sessionId`"},
      {{{"args", {{"sessionId", false}}}}, "invalid type: boolean `false`, expected a string"},
      {json::object(), "command run_agent_cmd missing required key args"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = dispatcher.call("run_agent_cmd", c.body);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, prefix + c.cause);
  }
}

TEST_F(DispatcherFixture, SyncCommandsRunOneAtATimeInArrivalOrder) {
  // These vectors have no lock. That holds because the steps are expected to share one thread, and
  // the test reads them after waiting for all the futures.
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  dispatcher.add("step", Runs::Sync, [&](const Args& a, const CommandContext&) {
    // fetch_add returns the count before adding, so anything but 0 means that another step was
    // still inside.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Keeps each step inside long enough for a second thread, if there were one, to be caught
    // overlapping.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    order.push_back(static_cast<int>(a.number("n")));
    threads.push_back(std::this_thread::get_id());
    inside.fetch_sub(1);
    return ordered_json();
  });
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) {
    // A lambda that owns a promise cannot be copied. Sharing it lets the callback be copied and
    // keeps the promise alive until the answer comes.
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    // invoke does not wait for the answer, so the 50 calls can pile up and their order is really
    // tested.
    ASSERT_TRUE(dispatcher.invoke("step", {{"n", i}}, [p](bool, const ordered_json&) { p->set_value(); }));
  }
  // A timeout ends the test here, before order and threads are read while steps might still be
  // adding to them.
  for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const auto& t : threads) EXPECT_EQ(t, threads.front());
  // Sync commands have a thread of their own rather than borrowing the caller's.
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST_F(DispatcherFixture, AsyncCommandsRunAlongsideEachOtherAndTheSyncOnes) {
  EXPECT_EQ(dispatcher.threads(), 0u) << "no pool thread is made before there is work for it";
  // The first async call waits for the second, and a sync call runs while both are in flight:
  // with the async calls serialised, or on the command thread, this would never finish.
  // The second is called once the first is running, so that it cannot run before the first on the same thread.
  auto first_started = std::make_shared<std::promise<void>>();
  auto second_started = std::make_shared<std::promise<void>>();
  auto second_started_f = second_started->get_future().share();
  dispatcher.add("first", Runs::Async, [first_started, second_started_f](const Args&, const CommandContext&) {
    first_started->set_value();
    // The wait ends after 5 s and its outcome is the answer, so calls that fail to overlap show up
    // as false at the check of first.get().
    return ordered_json(second_started_f.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  });
  dispatcher.add("second", Runs::Async, [second_started](const Args&, const CommandContext&) {
    second_started->set_value();
    return ordered_json(true);
  });
  dispatcher.add("quick", Runs::Sync, [](const Args&, const CommandContext&) { return ordered_json("sync"); });
  // call blocks until its answer is there, so the first command needs a separate thread to leave
  // this one free for the others.
  auto first = std::async(std::launch::async, [&] { return dispatcher.call("first", json::object()); });
  EXPECT_EQ(dispatcher.call("quick", json::object()).second, "sync");
  ASSERT_EQ(first_started->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(dispatcher.call("second", json::object()).second, true);
  EXPECT_EQ(first.get().second, true);
  // Both handlers were in flight at the same moment, which takes at least two pool threads.
  EXPECT_GE(dispatcher.threads(), 2u);
}

TEST(CommandTable, EveryRegisteredCommandRunsAsTheTableSays) {
  // The program's command table: 30 synchronous and 22 asynchronous commands.
  const std::set<std::string> sync = {
      "create_project", "open_project", "current_project", "get_settings", "save_settings", "save_api_key",
      "get_api_key_status", "clear_api_key", "set_runtime_key", "stop_agent", "workspace_tree", "read_file_preview",
      "restore_checkpoint", "pi_ui_response", "list_threads", "load_thread", "save_thread", "delete_thread",
      "rename_thread", "delete_all_threads", "browse_dirs", "create_folder", "read_image_data_url",
      "save_attachment", "attach_files", "open_external", "debug_log", "browser_result", "pi_catalog",
      "preview_server_url"};
  const std::set<std::string> async = {
      "test_connection", "run_agent_cmd", "pi_status", "pi_install_package", "pi_remove_package", "pi_install_many",
      "copy_image_to_clipboard", "save_image_as", "pick_files", "pane_browser_open", "pane_browser_bounds",
      "pane_browser_navigate", "pane_browser_history", "pane_browser_visible", "pane_browser_paused",
      "pane_browser_overlay", "pane_browser_close", "pane_browser_state", "pane_design_set", "pane_design_poll",
      "pane_design_shot", "capture_pane_png"};
  // A set drops duplicates, so these sizes also prove that no name is written twice in a list.
  ASSERT_EQ(sync.size(), 30u);
  ASSERT_EQ(async.size(), 22u);
  // Design mode in the pane is not part of this build.
  auto built_here = [](const std::string& name) { return !name.starts_with("pane_design_"); };

  platform::HeadlessShell shell;
  Dispatcher dispatcher{std::make_shared<AppState>(settings_defaults(), std::nullopt), shell};
  register_all_commands(dispatcher);
  std::size_t registered = 0;
  // The sets are passed by address so that the pairs do not copy them.
  for (const auto& [names, kind] : {std::pair{&sync, Runs::Sync}, std::pair{&async, Runs::Async}}) {
    for (const auto& name : *names) {
      const auto runs = dispatcher.runs(name);
      if (!runs) {
        EXPECT_FALSE(built_here(name)) << name << " is not registered";
        continue;
      }
      ++registered;
      EXPECT_EQ(*runs, kind) << name;
    }
  }
  // Besides the table, only the updater's shell operations may be registered (under their keys).
  for (const char* key : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:updater|cancel"})
    if (dispatcher.has(key)) ++registered;
  // registered counts the expected names that were found, so a command outside the lists makes
  // size() larger than it.
  EXPECT_EQ(dispatcher.size(), registered) << "a command that is not in the table";
}

}  // namespace
}  // namespace tessa::app
