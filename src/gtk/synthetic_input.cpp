#include "gtk/synthetic_input.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "util/error.h"

namespace tessa::platform {
namespace {

// Event times in milliseconds. A single click is stamped past the double-click interval after the
// previous press, so that two single clicks in a row never read as a double click.
guint32 event_clock = 0;
constexpr guint32 kSingleClickGap = 1000;

guint32 next_time(bool single_press) {
  const auto now = static_cast<guint32>(g_get_monotonic_time() / 1000);
  event_clock = std::max(event_clock, now);
  if (single_press) event_clock += kSingleClickGap;
  return event_clock;
}

double number(const json& params, const char* key, double fallback = 0) {
  const auto it = params.find(key);
  return it != params.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string text(const json& params, const char* key) {
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// DevTools modifier bits (Alt 1, Ctrl 2, Meta 4, Shift 8) and pressed buttons (left 1, right 2,
// middle 4) as a GDK state.
guint state_for(const json& params) {
  const auto modifiers = static_cast<unsigned>(number(params, "modifiers"));
  const auto buttons = static_cast<unsigned>(number(params, "buttons"));
  guint state = 0;
  if (modifiers & 1) state |= GDK_MOD1_MASK;
  if (modifiers & 2) state |= GDK_CONTROL_MASK;
  if (modifiers & 4) state |= GDK_META_MASK;
  if (modifiers & 8) state |= GDK_SHIFT_MASK;
  if (buttons & 1) state |= GDK_BUTTON1_MASK;
  if (buttons & 2) state |= GDK_BUTTON3_MASK;
  if (buttons & 4) state |= GDK_BUTTON2_MASK;
  return state;
}

guint button_number(const std::string& name) {
  static const std::map<std::string_view, guint> buttons = {
      {"left", 1}, {"middle", 2}, {"right", 3}, {"back", 8}, {"forward", 9}};
  const auto it = buttons.find(name);
  return it == buttons.end() ? 0 : it->second;
}

// The widget's own GDK window and the offset of the widget inside it.
GdkWindow* target_window(GtkWidget* widget, double& dx, double& dy) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) fail("the web view is not on screen");
  dx = dy = 0;
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    dx = allocation.x;
    dy = allocation.y;
  }
  return window;
}

void deliver(GtkWidget* widget, GdkEvent* event, GdkDevice* device) {
  gdk_event_set_device(event, device);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

GdkSeat* seat_of(GdkWindow* window) { return gdk_display_get_default_seat(gdk_window_get_display(window)); }

}  // namespace

void dispatch_mouse_event(WebKitWebView* view, const json& params) {
  GtkWidget* widget = GTK_WIDGET(view);
  const std::string type = text(params, "type");
  double dx = 0, dy = 0;
  GdkWindow* window = target_window(widget, dx, dy);
  const double zoom = webkit_web_view_get_zoom_level(view);
  const double x = number(params, "x") * zoom + dx;
  const double y = number(params, "y") * zoom + dy;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(window, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), &root_x,
                             &root_y);
  const guint state = state_for(params);
  GdkDevice* pointer = gdk_seat_get_pointer(seat_of(window));

  // The fields every pointer event shares (button, motion and scroll events name them alike).
  auto pointer_event = [&](GdkEventType kind, guint32 time) {
    GdkEvent* event = gdk_event_new(kind);
    auto fill = [&](auto& e) {
      e.window = GDK_WINDOW(g_object_ref(window));
      e.send_event = TRUE;
      e.time = time;
      e.x = x;
      e.y = y;
      e.x_root = root_x;
      e.y_root = root_y;
      e.state = state;
    };
    if (kind == GDK_MOTION_NOTIFY)
      fill(event->motion);
    else if (kind == GDK_SCROLL)
      fill(event->scroll);
    else
      fill(event->button);
    return event;
  };

  if (type == "mousePressed" || type == "mouseReleased") {
    const guint button = button_number(text(params, "button"));
    if (button == 0) fail("a press or release needs a button");
    const bool press = type == "mousePressed";
    GdkEvent* event = pointer_event(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE,
                                    next_time(press && number(params, "clickCount", 1) <= 1));
    event->button.button = button;
    // WebKit takes the keyboard focus on a press; the agent's click leaves it where the user has it.
    const bool focusable = gtk_widget_get_can_focus(widget);
    gtk_widget_set_can_focus(widget, FALSE);
    deliver(widget, event, pointer);
    gtk_widget_set_can_focus(widget, focusable);
  } else if (type == "mouseMoved") {
    deliver(widget, pointer_event(GDK_MOTION_NOTIFY, next_time(false)), pointer);
  } else if (type == "mouseWheel") {
    // A real wheel turns under a pointer that is already there, and WebKit drops the first delta of a
    // scroll that did not start with an empty one. One wheel unit scrolls a line step, which WebKit makes
    // the viewport's extent to the power 2/3 (whole pixels): dividing by it moves the page by the pixels
    // asked for.
    const auto line_step = [](int extent) {
      return std::max(1.0, std::floor(std::pow(std::max(extent, 1), 2.0 / 3.0)));
    };
    deliver(widget, pointer_event(GDK_MOTION_NOTIFY, next_time(false)), pointer);
    GdkEvent* start = pointer_event(GDK_SCROLL, next_time(false));
    start->scroll.direction = GDK_SCROLL_SMOOTH;
    deliver(widget, start, pointer);
    GdkEvent* event = pointer_event(GDK_SCROLL, next_time(false));
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = number(params, "deltaX") / line_step(gtk_widget_get_allocated_width(widget));
    event->scroll.delta_y = number(params, "deltaY") / line_step(gtk_widget_get_allocated_height(widget));
    deliver(widget, event, pointer);
  } else {
    fail("unknown mouse event type " + type);
  }
}

FocusLoan lend_focus(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(top)) return {};
  GtkWidget* previous = gtk_window_get_focus(GTK_WINDOW(top));
  if (previous == widget) return {};
  FocusLoan loan{GTK_WINDOW(top), widget, previous};
  if (previous != nullptr) g_object_ref(previous);
  gtk_widget_grab_focus(widget);
  return loan;
}

void return_focus(FocusLoan& loan) {
  if (loan.window == nullptr) return;
  GtkWidget* previous = loan.previous;
  if (gtk_window_get_focus(loan.window) == loan.view &&
      (previous == nullptr || gtk_widget_get_toplevel(previous) == GTK_WIDGET(loan.window)))
    gtk_window_set_focus(loan.window, previous);
  if (previous != nullptr) g_object_unref(previous);
  loan = {};
}

namespace {

struct NamedKey {
  const char* name;
  unsigned value;
};

// The names the bridge presses besides single characters, matched regardless of case.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", GDK_KEY_Return},   {"Tab", GDK_KEY_Tab},         {"Backspace", GDK_KEY_BackSpace},
    {"Delete", GDK_KEY_Delete},  {"Escape", GDK_KEY_Escape},   {"ArrowUp", GDK_KEY_Up},
    {"ArrowDown", GDK_KEY_Down}, {"ArrowLeft", GDK_KEY_Left},  {"ArrowRight", GDK_KEY_Right},
    {"Home", GDK_KEY_Home},      {"End", GDK_KEY_End},         {"PageUp", GDK_KEY_Page_Up},
    {"PageDown", GDK_KEY_Page_Down}, {"Insert", GDK_KEY_Insert}, {"Space", GDK_KEY_space},
    {"Shift", GDK_KEY_Shift_L},  {"Control", GDK_KEY_Control_L}, {"Alt", GDK_KEY_Alt_L},
    {"Meta", GDK_KEY_Meta_L},    {"F1", GDK_KEY_F1},           {"F2", GDK_KEY_F2},
    {"F3", GDK_KEY_F3},          {"F4", GDK_KEY_F4},           {"F5", GDK_KEY_F5},
    {"F6", GDK_KEY_F6},          {"F7", GDK_KEY_F7},           {"F8", GDK_KEY_F8},
    {"F9", GDK_KEY_F9},          {"F10", GDK_KEY_F10},         {"F11", GDK_KEY_F11},
    {"F12", GDK_KEY_F12}};

}  // namespace

unsigned key_value_for(const std::string& key) {
  // A name of one character is that character, in its own case ("a" and "A" differ).
  if (g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) && g_utf8_strlen(key.c_str(), -1) == 1)
    return gdk_unicode_to_keyval(g_utf8_get_char(key.c_str()));
  for (const auto& row : kNamedKeys)
    if (g_ascii_strcasecmp(row.name, key.c_str()) == 0) return row.value;
  return 0;
}

std::string unknown_key_text(const std::string& key) {
  std::string names;
  for (const auto& row : kNamedKeys) names += std::string(names.empty() ? "" : ", ") + row.name;
  return "unknown key \"" + key + "\": the keys that can be pressed are " + names +
         " (in any case) and any single character";
}

void dispatch_key_event(WebKitWebView* view, const json& params) {
  const std::string type = text(params, "type");
  if (type == "char") {
    webkit_web_view_execute_editing_command_with_argument(view, "InsertText", text(params, "text").c_str());
    return;
  }
  const bool press = type == "keyDown" || type == "rawKeyDown";
  if (!press && type != "keyUp") fail("unknown key event type " + type);
  std::string key = text(params, "key");
  if (key.empty()) key = text(params, "text");
  const unsigned keyval = key_value_for(key);
  if (keyval == 0) fail(unknown_key_text(key));

  GtkWidget* widget = GTK_WIDGET(view);
  double dx = 0, dy = 0;
  GdkWindow* window = target_window(widget, dx, dy);
  GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = next_time(false);
  event->key.state = state_for(params);
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character != 0) {
    char utf8[8] = {};
    const int length = g_unichar_to_utf8(character, utf8);
    event->key.string = g_strndup(utf8, length);
    event->key.length = length;
  } else {
    event->key.string = g_strdup("");
  }
  event->key.is_modifier =
      keyval == GDK_KEY_Shift_L || keyval == GDK_KEY_Control_L || keyval == GDK_KEY_Alt_L || keyval == GDK_KEY_Meta_L;
  deliver(widget, event, gdk_seat_get_keyboard(seat_of(window)));
}

}  // namespace tessa::platform
