/*
 * Turns one agent action into DevTools calls on the browser pane. pane_run_action checks that the
 * pane is there, answers the reading actions, refuses the rest while the user holds the pane, then
 * hands over to one action function. Click, hover and drag share a path: the lookup script finds
 * the element or spot, check_pane_target turns its answer into coordinates or an error, the
 * overlay shows the agent's pointer there, and synthetic mouse events follow. The pauses between
 * events block the calling thread, so a call lasts as long as its gesture.
 */
#include "browser/pane_actions.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "browser/cursor_overlay.h"
#include "browser/devtools.h"
#include "browser/page_scripts.h"
#include "browser/pane_state.h"
#include "core/json_fields.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::browser {
namespace {

using std::chrono::milliseconds;
using Point = std::pair<double, double>;

constexpr const char* kNoPane = "no remote page is open in the browser pane";
constexpr const char* kUserHasPane =
    "the user is using the browser pane right now, so that action was not sent. Tell them what you were about to "
    "do and wait for their go-ahead - they can hand the page back by pressing Resume in the pane or sending you a "
    "message; looking at the page still works meanwhile";
constexpr const char* kNothingMatched =
    "nothing matched; call browser_read first and click by the selector it lists, or give text or x/y";

// Gives the field only when it holds a JSON number; a string such as "12" counts as absent, so
// callers take their default or their other branch.
const json* number_arg(const json& arguments, const char* key) {
  const json* v = core::member(arguments, key);
  return v != nullptr && v->is_number() ? v : nullptr;
}

void pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// Halves round away from zero: 12.5 becomes 13 and -12.5 becomes -13. This serves reported values
// and scroll offsets; the mouse events take the unrounded coordinates.
std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::llround(v)); }

json rounded_point(double x, double y) { return json{{"x", rounded(x)}, {"y", rounded(y)}}; }

json eval_call(platform::Shell& shell, const char* script, const json& argument) {
  return pane_eval(shell, page_script_call(script, argument));
}

// `buttons` is the mask of buttons held during the event, 1 for the left one. A move names no
// changed button and counts no click, so in a drag only this mask tells the page that the button
// is still down.
void mouse_event(platform::Shell& shell, const char* type, double x, double y, unsigned buttons) {
  const bool moved = std::string_view(type) == "mouseMoved";
  pane_cdp_call(shell, "Input.dispatchMouseEvent",
                json{{"type", type},
                     {"x", x},
                     {"y", y},
                     {"button", moved ? "none" : "left"},
                     {"buttons", buttons},
                     {"clickCount", moved ? 0 : 1}},
                kEvalTimeoutSeconds);
}

// One left click: move, 220 ms, press, release, 80 ms.
void pointer_sequence(platform::Shell& shell, double x, double y) {
  mouse_event(shell, "mouseMoved", x, y, 0);
  // Gives the page time to react to the pointer's arrival, such as opening a hover menu, before
  // the press lands.
  pause(220);
  mouse_event(shell, "mousePressed", x, y, 1);
  mouse_event(shell, "mouseReleased", x, y, 0);
  pause(80);
}

// Sends a key-down and key-up pair built from the same parameters. Only the key-down carries
// `text`, so a character is entered once; a key without text, such as ArrowUp, just raises its key
// events.
void press_key(platform::Shell& shell, const std::string& name) {
  const KeyEventParams params = key_event_params(name);
  json down = params.base;
  down["type"] = "rawKeyDown";
  if (params.text) down["text"] = *params.text;
  pane_cdp_call(shell, "Input.dispatchKeyEvent", down, kEvalTimeoutSeconds);
  json up = params.base;
  up["type"] = "keyUp";
  pane_cdp_call(shell, "Input.dispatchKeyEvent", up, kEvalTimeoutSeconds);
  pause(60);
}

void overlay_quietly(platform::Shell& shell, std::optional<Point> point, bool click) {
  try {
    point_cursor_overlay(shell, point, click);
  } catch (const std::exception&) {
    // the pointer is decoration; the action goes on without it
  }
}

json copy_or_null(const json& arguments, const char* key) {
  const json* v = core::member(arguments, key);
  return v ? *v : json(nullptr);
}

// Builds the lookup script's argument, with null for what is not given. `text_names_target` is
// true where `text` describes the element to find, and false for browser_type, whose `text` is the
// content to enter and must not steer the lookup. In that false case a blank selector and name are
// sent as null as well.
json resolve_pane_target(platform::Shell& shell, const json& arguments, bool text_names_target) {
  const bool named = text_names_target || has_pane_target(arguments);
  json lookup = {{"selector", named ? copy_or_null(arguments, "selector") : json(nullptr)},
                 {"name", named ? copy_or_null(arguments, "name") : json(nullptr)},
                 {"text", text_names_target ? copy_or_null(arguments, "text") : json(nullptr)},
                 {"x", copy_or_null(arguments, "x")},
                 {"y", copy_or_null(arguments, "y")}};
  return eval_call(shell, target_lookup_script, lookup);
}

PaneTarget find_target(platform::Shell& shell, const json& arguments, bool text_names_target) {
  return check_pane_target(resolve_pane_target(shell, arguments, text_names_target));
}

json read_action(platform::Shell& shell, const json& arguments) {
  std::uint64_t max = 120;
  // Clamped as a double before the conversion, because converting a negative or far too large
  // double to an unsigned integer is undefined. A `max` of 5 becomes 10, 55.9 becomes 55 and 1000
  // becomes 400.
  if (const json* m = number_arg(arguments, "max")) max = static_cast<std::uint64_t>(std::clamp(m->get<double>(), 10.0, 400.0));
  return eval_call(shell, browser_read_script, max);
}

double number_or(const json& value, const char* key, double fallback) {
  const json* v = number_arg(value, key);
  return v ? v->get<double>() : fallback;
}

json scroll_action(platform::Shell& shell, const json& arguments) {
  const double dy = number_or(arguments, "dy", 400);
  Point point;
  // Both coordinates are needed to choose the spot; with only one of them the wheel event goes to
  // the centre of the viewport.
  if (number_arg(arguments, "x") && number_arg(arguments, "y")) {
    point = {arguments["x"].get<double>(), arguments["y"].get<double>()};
  } else {
    const json centre = eval_call(shell, viewport_centre_script, nullptr);
    point = {number_or(centre, "x", 400), number_or(centre, "y", 300)};
  }
  // An answer that is not a number counts as offset 0, so the scroll still goes ahead.
  const auto offset = [&] {
    const json v = eval_call(shell, scroll_position_script, nullptr);
    return v.is_number() ? rounded(v.get<double>()) : 0;
  };
  const std::int64_t before = offset();
  overlay_quietly(shell, point, false);
  pane_cdp_call(shell, "Input.dispatchMouseEvent",
                json{{"type", "mouseWheel"}, {"x", point.first}, {"y", point.second}, {"deltaX", 0}, {"deltaY", dy}},
                kEvalTimeoutSeconds);
  // Leaves the page time to apply the wheel event before the second reading. The result is the
  // distance really moved, not the one asked for: with `dy` 400 and offsets 1000 and 1150,
  // `scrolled` is 150 and `y` is 1150.
  pause(180);
  const std::int64_t after = offset();
  return json{{"scrolled", after - before}, {"y", after}};
}

json click_action(platform::Shell& shell, const json& arguments) {
  // The lookup throws when nothing matches, so no overlay or mouse event is sent for a missing
  // target.
  const PaneTarget target = find_target(shell, arguments, true);
  overlay_quietly(shell, Point{target.x, target.y}, true);
  pointer_sequence(shell, target.x, target.y);
  return json{{"at", rounded_point(target.x, target.y)},
              {"clicked", describe_pane_target(target)},
              {"selector", target.selector}};
}

json hover_action(platform::Shell& shell, const json& arguments) {
  const PaneTarget target = find_target(shell, arguments, true);
  overlay_quietly(shell, Point{target.x, target.y}, false);
  // Only a move is sent, and the pointer is left there, so the page's hover state stays for a
  // following read.
  pane_cdp_call(shell, "Input.dispatchMouseEvent",
                json{{"type", "mouseMoved"}, {"x", target.x}, {"y", target.y}, {"buttons", 0}}, kEvalTimeoutSeconds);
  return json{{"at", rounded_point(target.x, target.y)},
              {"hovered", describe_pane_target(target)},
              {"selector", target.selector}};
}

json drag_action(platform::Shell& shell, const json& arguments) {
  const json source_args = {{"selector", copy_or_null(arguments, "selector")},
                            {"name", copy_or_null(arguments, "name")},
                            {"text", copy_or_null(arguments, "text")},
                            {"x", copy_or_null(arguments, "x")},
                            {"y", copy_or_null(arguments, "y")}};
  // The source is looked up before the destination, so its position may be out of date by the time
  // the drag starts; the branch below corrects it.
  PaneTarget source = find_target(shell, source_args, true);
  PaneTarget to;
  // The presence of `toSelector` decides, so it wins even when toX and toY are given too.
  if (arguments.is_object() && arguments.contains("toSelector")) {
    // Finding the destination scrolls it into view, which moves the source on screen by as much.
    const json before = eval_call(shell, page_offset_script, nullptr);
    to = find_target(shell, json{{"selector", arguments["toSelector"]}}, false);
    const json after = eval_call(shell, page_offset_script, nullptr);
    // If finding the destination scrolls the page from y offset 0 to 300, a source found at y 500
    // is now at 200 on screen. An offset the script did not give counts as 0.
    source.x -= number_or(after, "x", 0) - number_or(before, "x", 0);
    source.y -= number_or(after, "y", 0) - number_or(before, "y", 0);
  } else if (number_arg(arguments, "toX") && number_arg(arguments, "toY")) {
    to.tag = "point";
    to.x = arguments["toX"].get<double>();
    to.y = arguments["toY"].get<double>();
  } else {
    fail("browser_drag needs toSelector, or toX and toY");
  }
  overlay_quietly(shell, Point{source.x, source.y}, false);
  mouse_event(shell, "mouseMoved", source.x, source.y, 0);
  mouse_event(shell, "mousePressed", source.x, source.y, 1);
  // Moves in six equal steps with the left button held, since pages usually start a drag on
  // movement and not on the press alone. From x 100 to x 400 the moves land on 150, 200, 250, 300,
  // 350 and 400, so the last one is exactly on the destination before the release.
  for (int i = 1; i <= 6; ++i) {
    const double f = i / 6.0;
    mouse_event(shell, "mouseMoved", source.x + f * (to.x - source.x), source.y + f * (to.y - source.y), 1);
    pause(24);
  }
  mouse_event(shell, "mouseReleased", to.x, to.y, 0);
  return json{{"dragged", describe_pane_target(source)}, {"to", rounded_point(to.x, to.y)}};
}

json type_action(platform::Shell& shell, const json& arguments) {
  const std::string* text = core::string_member(arguments, "text");
  // Checked before the click that focuses the field, so a call without text changes no focus. The
  // text is not trimmed: spaces alone are typed as they are.
  if (text == nullptr || text->empty()) fail("browser_type needs text to type");
  std::string into = "the focused element";
  // Only a selector or a name leads to a click first; otherwise the text goes to whatever element
  // has the focus.
  if (has_pane_target(arguments)) {
    const PaneTarget target = find_target(shell, arguments, false);
    overlay_quietly(shell, Point{target.x, target.y}, false);
    pointer_sequence(shell, target.x, target.y);
    into = describe_pane_target(target);
  }
  // Inserts the whole text in one step, without a key-down and key-up for each character.
  pane_cdp_call(shell, "Input.insertText", json{{"text", *text}}, kEvalTimeoutSeconds);
  const json* submit = core::member(arguments, "submit");
  if (submit != nullptr && submit->is_boolean() && submit->get<bool>()) press_key(shell, "Enter");
  // Only the echoed text is shortened: 61 characters or more come back as the first 60 plus "...",
  // while the page has received all of them.
  const std::string typed =
      util::count_chars(*text) > 60 ? std::string(util::cut_chars(*text, 60)) + "..." : *text;
  return json{{"into", into}, {"typed", typed}};
}

json press_action(platform::Shell& shell, const json& arguments) {
  const std::string* raw = core::string_member(arguments, "key");
  // Trimming means " Enter " works, but a lone space is refused as empty; the space bar is pressed
  // by the name "Space".
  const std::string key = raw ? util::trim(*raw) : std::string();
  if (key.empty()) fail("browser_press needs a key such as Enter or ArrowRight");
  press_key(shell, key);
  return json{{"pressed", key}};
}

bool non_blank_text(const json& arguments, const char* key) {
  const std::string* v = core::string_member(arguments, key);
  return v != nullptr && !util::trim(*v).empty();
}

}  // namespace

bool has_pane_target(const json& arguments) {
  return non_blank_text(arguments, "selector") || non_blank_text(arguments, "name");
}

// The script's own error text comes first, as it says more than the general one. Both coordinates
// must be numbers, for the callers send them straight into mouse events; a missing selector, label
// or tag just becomes an empty string.
PaneTarget check_pane_target(const json& answer) {
  if (const std::string* error = core::string_member(answer, "error")) fail(*error);
  const json* x = number_arg(answer, "x");
  const json* y = number_arg(answer, "y");
  if (x == nullptr || y == nullptr) fail(kNothingMatched);
  const auto text = [&](const char* key) {
    const std::string* v = core::string_member(answer, key);
    return v ? *v : std::string();
  };
  const json* editable = core::member(answer, "editable");
  return PaneTarget{text("selector"), text("label"), text("tag"), x->get<double>(), y->get<double>(),
                    editable != nullptr && editable->is_boolean() && editable->get<bool>()};
}

std::string describe_pane_target(const PaneTarget& target) {
  return target.label.empty() ? target.tag : fmt::format("{} \"{}\"", target.tag, target.label);
}

// The shortest form is kept unless it has an exponent. 0.0000001 first prints as "1e-07", then in
// fixed form with 17 decimals, and ends as "0.0000001" once the trailing zeros are gone.
std::string overlay_point(double x, double y) {
  const auto plain = [](double v) {
    std::string s = fmt::format("{}", v);
    if (s.find_first_of("eE") == std::string::npos) return s;
    s = fmt::format("{:.17f}", v);  // no exponent: trim the fixed form back to what reads the same
    while (s.back() == '0') s.pop_back();
    // The zero trimming stops at the decimal point, so 1e+20 keeps the zeros of its whole part and
    // loses only the bare point.
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return plain(x) + ", " + plain(y);
}

// Tries the named keys, then "Space", then a single character, and last passes an unknown name
// through. The order matters little to the matches, since the names are longer than one character,
// but the fall-through must stay last.
KeyEventParams key_event_params(const std::string& name) {
  struct Row {
    const char* name;
    const char* key;
    unsigned code;
  };
  static constexpr Row kKeys[] = {{"Enter", "Enter", 13},        {"Escape", "Escape", 27},
                                  {"Tab", "Tab", 9},             {"Backspace", "Backspace", 8},
                                  {"Delete", "Delete", 46},      {"ArrowUp", "ArrowUp", 38},
                                  {"ArrowDown", "ArrowDown", 40}, {"ArrowLeft", "ArrowLeft", 37},
                                  {"ArrowRight", "ArrowRight", 39}};
  const auto base = [](const std::string& key, const std::string& code, unsigned vk) {
    return json{{"key", key}, {"code", code}, {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}};
  };
  // The table's names match in any case ("enter" is Enter), as the model writes them either way.
  const auto same = [&](std::string_view table_name) {
    return name.size() == table_name.size() &&
           std::equal(name.begin(), name.end(), table_name.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
  };
  for (const auto& row : kKeys)
    if (same(row.name)) return {base(row.key, row.name, row.code), std::nullopt};
  // The space bar is kept out of the table because its key value differs from its name and it
  // carries text, which the table's keys do not.
  if (same("Space")) return {base(" ", "Space", 32), std::string(" ")};
  // Counts characters, not bytes, so "é" takes this branch although it is two bytes in UTF-8.
  if (util::count_chars(name) == 1) {
    // ASCII letters take their upper-case form; other characters keep their own code point.
    const unsigned char first = static_cast<unsigned char>(name[0]);
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    const char upper = letter ? static_cast<char>(std::toupper(first)) : static_cast<char>(first);
    unsigned vk = first;
    if (first >= 0x80) {
      std::size_t at = 0;
      vk = static_cast<unsigned>(util::next_char(name, at));
    } else if (letter) {
      vk = static_cast<unsigned char>(upper);
    }
    // "a" gives key "a", code "KeyA", virtual key 65 and text "a"; "A" differs only in key and
    // text. "5" has no letter code, so its `code` stays empty and its virtual key is 53.
    return {base(name, letter ? std::string("Key") + upper : std::string(), vk), name};
  }
  // Other names, such as "F5", go out unchanged as key and code, with virtual key 0 and no text.
  return {base(name, name, 0), std::nullopt};
}

// Without a point the script gets an empty string for it. Failures are thrown to the caller; the
// actions here go through overlay_quietly, which swallows them.
void point_cursor_overlay(platform::Shell& shell, std::optional<Point> point, bool click) {
  const json args = {{"show", true}, {"point", point ? overlay_point(point->first, point->second) : ""},
                     {"click", click}};
  eval_call(shell, cursor_overlay_script, args);
  // Recorded only after the script has run. The screenshot code reads this flag to decide whether
  // there is a pointer to hide.
  pane_state().overlay_shown.store(true);
}

json pane_run_action(platform::Shell& shell, const std::string& action, const json& arguments) {
  PaneState& state = pane_state();
  // The flag and the view are both tested, as one can change shortly before the other while the
  // pane opens or closes.
  if (!state.active.load() || !shell.has_web_view(kPaneLabel)) fail(kNoPane);
  if (action == "read") return read_action(shell, arguments);
  if (action == "current") return eval_call(shell, current_page_script, nullptr);
  // Placed after "read" and "current", which send no input, and before the driving signal and the
  // overlay, so a refused action leaves no trace in the page.
  if (state.paused.load()) fail(kUserHasPane);
  try {
    shell.emit("pane-browser-driving", ordered_json{{"on", true}});
  } catch (const std::exception&) {
    // the page only shows that the agent acts
  }
  // Brings the pointer up before the action has a position, so it also shows for "press" and for
  // typing into the focused element.
  overlay_quietly(shell, std::nullopt, false);
  if (action == "type") return type_action(shell, arguments);
  if (action == "drag") return drag_action(shell, arguments);
  if (action == "click") return click_action(shell, arguments);
  if (action == "press") return press_action(shell, arguments);
  if (action == "hover") return hover_action(shell, arguments);
  if (action == "scroll") return scroll_action(shell, arguments);
  fail(fmt::format("the browser pane cannot \"{}\"", action));
}

}  // namespace tessa::browser
