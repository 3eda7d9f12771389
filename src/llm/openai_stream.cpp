// Reading a chat-completions event stream: lines, events, think tags, reasoning, tool-call
// pieces, usage and finish reason.
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <set>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/json_fields.h"
#include "llm/http_client.h"
#include "llm/openai.h"
#include "util/text.h"

namespace tessa::llm {
namespace {

constexpr std::int64_t kMaxToolCallIndex = 1024;

// The event logic reads its values through a view, the same way whichever parser holds them:
// Node is a handle (null when absent); member() gives an object's member (the last of that name,
// none for a non-object); string() a member that is a string; count() a member read as a token
// count (negative or not an integer: 0); index() a member read as a tool-call index (an integer
// within 64 signed bits).
struct NlohmannView {
  using Node = const json*;
  static Node member(Node object, const char* key) { return object ? core::member(*object, key) : nullptr; }
  static bool is_null(Node n) { return n->is_null(); }
  static bool is_array(Node n) { return n->is_array(); }
  static std::optional<std::string_view> string(Node object, const char* key) {
    const std::string* s = object ? core::string_member(*object, key) : nullptr;
    if (!s) return std::nullopt;
    return std::string_view(*s);
  }
  static std::uint64_t count(Node object, const char* key) { return object ? core::count_member(*object, key) : 0; }
  static std::optional<std::int64_t> index(Node object, const char* key) {
    const Node n = member(object, key);
    if (!n || !n->is_number_integer() || (n->is_number_unsigned() && n->get<std::uint64_t>() > INT64_MAX))
      return std::nullopt;
    return n->get<std::int64_t>();
  }
  template <typename Fn>
  static void each(Node array, Fn fn) {
    for (const auto& item : *array)
      if (!fn(&item)) break;
  }
  static Node first(Node array) { return array->empty() ? nullptr : &(*array)[0]; }
};

struct SimdView {
  using Node = std::optional<simdjson::dom::element>;
  static Node member(const Node& object, std::string_view key) {
    simdjson::dom::object o;
    if (!object || object->get_object().get(o) != simdjson::SUCCESS) return std::nullopt;
    Node found;
    for (const auto field : o)
      if (field.key == key) found = field.value;
    return found;
  }
  static bool is_null(const Node& n) { return n->is_null(); }
  static bool is_array(const Node& n) { return n->is_array(); }
  static std::optional<std::string_view> string(const Node& object, std::string_view key) {
    const Node n = member(object, key);
    std::string_view s;
    if (!n || n->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return s;
  }
  static std::uint64_t count(const Node& object, std::string_view key) {
    const Node n = member(object, key);
    if (!n) return 0;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    if (n->is_uint64() && n->get_uint64().get(u) == simdjson::SUCCESS) return u;
    if (n->is_int64() && n->get_int64().get(i) == simdjson::SUCCESS) return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    return 0;
  }
  static std::optional<std::int64_t> index(const Node& object, std::string_view key) {
    const Node n = member(object, key);
    std::int64_t i = 0;
    if (!n || !n->is_int64() || n->get_int64().get(i) != simdjson::SUCCESS) return std::nullopt;
    return i;
  }
  template <typename Fn>
  static void each(const Node& array, Fn fn) {
    for (const auto item : simdjson::dom::array(*array))
      if (!fn(Node(item))) break;
  }
  static Node first(const Node& array) {
    simdjson::dom::array a = simdjson::dom::array(*array);
    if (a.begin() == a.end()) return std::nullopt;
    return *a.begin();
  }
};

bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The JSON text of a usual event line, as the general path would find it, without copying or
// checking it: "data:" (maybe repeated) at the start, and text that begins and ends with an ASCII
// character that is not white space once ASCII white space is cut off both ends. None otherwise.
std::optional<std::string_view> plain_event_data(std::string_view raw) {
  if (!raw.starts_with("data:")) return std::nullopt;
  while (!raw.empty() && ascii_white_space(raw.back())) raw.remove_suffix(1);
  while (raw.starts_with("data:")) raw.remove_prefix(5);
  while (!raw.empty() && ascii_white_space(raw.front())) raw.remove_prefix(1);
  auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !ascii_white_space(c); };
  if (raw.empty() || !plain(raw.front()) || !plain(raw.back())) return std::nullopt;
  return raw;
}

json parse_arguments(const std::optional<std::string>& text) {
  const std::string trimmed = util::trim(text ? *text : std::string("{}"));
  if (trimmed.empty()) return json::object();
  json value = util::parse_json_or_discarded(trimmed);
  return value.is_discarded() ? json::object() : value;
}

}  // namespace

// One parser and one padded copy of the event's text, reused for every event of a stream. Nested
// no deeper than the documents the program parses elsewhere; deeper ones take the general path.
struct OpenAiStreamReader::EventParser {
  simdjson::dom::parser parser;
  std::string text;

  EventParser() { [[maybe_unused]] const auto e = parser.allocate(4096, util::kMaxJsonDepth); }

  SimdView::Node parse(std::string_view data) {
    text.assign(data);
    if (text.capacity() < text.size() + simdjson::SIMDJSON_PADDING) text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    simdjson::dom::element element;
    if (parser.parse(text.data(), text.size(), false).get(element) != simdjson::SUCCESS) return std::nullopt;
    return element;
  }
};

OpenAiStreamReader::OpenAiStreamReader(StreamCallbacks& callbacks)
    : callbacks_(callbacks), event_parser_(std::make_unique<EventParser>()) {}

OpenAiStreamReader::~OpenAiStreamReader() = default;

bool OpenAiStreamReader::collected() const {
  return !reply_.content.empty() || !reply_.reasoning.empty() || !calls_.empty();
}

bool OpenAiStreamReader::feed(std::string_view bytes) {
  if (done_) return true;
  auto next_line_feed = [&] { return static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size())); };
  // Lines are read where they lie in `bytes`; only a line cut by the end of a chunk is copied.
  if (!held_.empty()) {
    const char* nl = next_line_feed();
    if (!nl) {
      held_.append(bytes);
      bytes = {};
    } else {
      held_.append(bytes.data(), static_cast<std::size_t>(nl - bytes.data()));
      bytes.remove_prefix(static_cast<std::size_t>(nl - bytes.data()) + 1);
      handle_line(held_);
      held_.clear();
    }
  }
  while (!done_) {
    const char* nl = next_line_feed();
    if (!nl) break;
    handle_line(bytes.substr(0, static_cast<std::size_t>(nl - bytes.data())));
    bytes.remove_prefix(static_cast<std::size_t>(nl - bytes.data()) + 1);
  }
  if (done_) {
    held_.clear();
    return true;
  }
  held_.append(bytes);
  if (held_.size() > kMaxSseLine)
    throw HttpFailure(HttpFailure::Kind::Transport, "an event stream line exceeds 16 MiB");
  return false;
}

void OpenAiStreamReader::handle_line(std::string_view raw) {
  // The usual event is answer text in the envelope of the events before it, read without a parse
  // (see TextEnvelope). Others go straight to simdjson, which also checks their UTF-8. Whatever it
  // does not take (bytes to repair, white space beyond ASCII, bad JSON, an integer beyond 64 bits,
  // deep nesting) and an "error" event (whose text is quoted as written) take the general path.
  if (raw.empty()) return;  // the blank line after each event
  if (const auto data = plain_event_data(raw)) {
    if (*data == "[DONE]") {
      done_ = true;
      return;
    }
    if (const auto text = envelope_.text_of(*data)) return push_text(*text);
    const SimdView::Node event = event_parser_->parse(*data);
    if (event) {
      const auto error = SimdView::member(event, "error");
      if (!error || SimdView::is_null(error)) return envelope_.learn(*data, handle_event<SimdView>(event));
    }
  }
  std::string repaired;
  if (!util::is_valid_utf8(raw)) {
    repaired = util::valid_utf8(raw);
    raw = repaired;
  }
  std::string line = util::trim(raw);
  if (line.size() < 5 || !line.starts_with("data:")) return;
  std::string_view payload = line;
  while (payload.starts_with("data:")) payload.remove_prefix(5);
  const std::string data = util::trim(payload);
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  json event = util::parse_json_or_discarded(data);
  if (event.is_discarded()) return;
  handle_event<NlohmannView>(&event);
}

void OpenAiStreamReader::push_text(std::string_view text) {
  if (text.empty()) return;  // changes nothing, held-back text included
  if (const auto reasoning = splitter_.push_plain(text)) return emit(text, *reasoning);
  for (const auto& segment : splitter_.push(text)) emit(segment.text, segment.is_reasoning);
}

void OpenAiStreamReader::emit(std::string_view text, bool is_reasoning) {
  if (is_reasoning) return add_reasoning(text);
  reply_.content += text;
  if (callbacks_.on_text) callbacks_.on_text(piece_.assign(text));
}

void OpenAiStreamReader::add_reasoning(std::string_view text) {
  if (text.empty()) return;
  reply_.reasoning += text;
  if (callbacks_.on_reasoning) callbacks_.on_reasoning(piece_.assign(text));
}

template <typename View>
std::optional<std::string_view> OpenAiStreamReader::handle_event(const typename View::Node& event) {
  if constexpr (std::is_same_v<View, NlohmannView>) {  // simdjson's events never hold one (see handle_line)
    if (const auto error = View::member(event, "error"); error && !View::is_null(error)) {
      const std::string text = util::dump_compact(*error);
      throw Error(fmt::format("provider stream error: {}", util::cut_chars(text, 600)));
    }
  }
  bool more = false;  // whether the event does more than give answer text
  if (const auto usage = View::member(event, "usage"); usage && !View::is_null(usage)) {
    more = true;
    const auto details = View::member(usage, "prompt_tokens_details");
    auto count = [&](const char* key) { return View::count(usage, key); };
    const std::uint64_t prompt = std::max(count("prompt_tokens"), count("input_tokens"));
    const std::uint64_t out = std::max(count("completion_tokens"), count("output_tokens"));
    const std::uint64_t cached =
        std::max(View::count(details, "cached_tokens"), count("prompt_cache_hit_tokens"));
    const std::uint64_t read = count("cache_read_input_tokens");
    const std::uint64_t created = count("cache_creation_input_tokens");
    TokenUsage next{cached > prompt ? 0 : prompt - cached, out, cached + read + created};
    if (next.total() != 0) reply_.usage = next;
  }
  const auto choices = View::member(event, "choices");
  if (!choices || !View::is_array(choices)) return std::nullopt;
  const auto choice = View::first(choices);
  if (!choice) return std::nullopt;
  std::optional<std::string_view> text;
  if (const auto delta = View::member(choice, "delta")) {
    if ((text = View::string(delta, "content"))) push_text(*text);
    if (const auto r = View::string(delta, "reasoning_content")) {
      add_reasoning(*r);
      more = true;
    } else if (const auto r2 = View::string(delta, "reasoning")) {
      add_reasoning(*r2);
      more = true;
    } else if (const auto details = View::member(delta, "reasoning_details"); details && View::is_array(details)) {
      View::each(details, [&](const typename View::Node& d) {
        const auto t = View::string(d, "text");
        if (t) add_reasoning(*t);
        return !t;
      });
      more = true;
    }
    if (const auto tool_calls = View::member(delta, "tool_calls"); tool_calls && View::is_array(tool_calls)) {
      View::each(tool_calls, [&](const typename View::Node& piece) {
        apply_tool_delta<View>(piece);
        return true;
      });
      more = true;
    }
  }
  if (const auto finish = View::string(choice, "finish_reason")) {
    reply_.finish_reason = *finish;
    more = true;
  }
  if (more) return std::nullopt;
  return text;
}

template <typename View>
void OpenAiStreamReader::apply_tool_delta(const typename View::Node& piece) {
  auto id = View::string(piece, "id");
  if (id && id->empty()) id.reset();
  std::int64_t slot = 0;
  if (const auto index = View::index(piece, "index")) {
    slot = std::max<std::int64_t>(*index, 0);
  } else if (id && !calls_.empty() && !calls_.back().id.empty() && calls_.back().id != *id) {
    slot = static_cast<std::int64_t>(calls_.size());
  } else {
    slot = calls_.empty() ? 0 : static_cast<std::int64_t>(calls_.size()) - 1;
  }
  // A bogus index must not make us allocate without bound.
  if (slot > kMaxToolCallIndex)
    throw Error(fmt::format("provider stream error: tool call index {} is beyond the limit of {}", slot,
                            kMaxToolCallIndex));
  while (static_cast<std::int64_t>(calls_.size()) < slot + 1) calls_.push_back({});
  PartialCall& call = calls_[static_cast<std::size_t>(slot)];
  if (id) call.id = *id;
  if (const auto function = View::member(piece, "function")) {
    if (const auto name = View::string(function, "name"); name && !name->empty()) call.name = *name;
    if (const auto args = View::string(function, "arguments"); args && !args->empty()) {
      if (!call.arguments) call.arguments.emplace();
      *call.arguments += *args;
    }
  }
}

ChatReply OpenAiStreamReader::finish() {
  if (const auto segment = splitter_.flush()) emit(segment->text, segment->is_reasoning);
  std::set<std::string> used;
  reply_.tool_calls.clear();
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    ToolCall call{std::move(calls_[i].id), std::move(calls_[i].name), parse_arguments(calls_[i].arguments)};
    if (call.id.empty() || used.count(call.id)) {
      call.id = fmt::format("call_tv_{}", i + 1);
      while (used.count(call.id)) call.id += "x";
    }
    used.insert(call.id);
    reply_.tool_calls.push_back(std::move(call));
  }
  calls_.clear();
  return std::move(reply_);
}

}  // namespace tessa::llm
