#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include "platform/headless_shell.h"

namespace tessa::app {
namespace {

struct DispatcherFixture : ::testing::Test {
  platform::HeadlessShell shell;
  Dispatcher dispatcher{std::make_shared<AppState>(settings_defaults(), std::nullopt), shell};
};

TEST_F(DispatcherFixture, ArgumentErrorsUseTheReaderTexts) {
  dispatcher.add("probe", Runs::Sync, [](const Args& a, const CommandContext&) {
    const auto kind = a.text("kind");
    if (kind == "text") return ordered_json(a.text("v"));
    if (kind == "u32") return ordered_json(a.u32("v"));
    if (kind == "bool") return ordered_json(a.boolean("v"));
    if (kind == "texts") return ordered_json(a.texts("v"));
    if (kind == "number") return ordered_json(a.number("v"));
    return ordered_json(a.opt_text("v").value_or("absent"));
  });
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
  EXPECT_FALSE(dispatcher.invoke("Create_Project", json::object(), [](bool, const ordered_json&) {}));
  EXPECT_FALSE(dispatcher.invoke("create_project ", json::object(), [](bool, const ordered_json&) {}));
  auto [ok, answer] = dispatcher.call("Create_Project", json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Command Create_Project not found");
}

}  // namespace
}  // namespace tessa::app
