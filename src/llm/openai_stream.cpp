// Reading a chat-completions event stream: lines, events, think tags, reasoning, tool-call
// pieces, usage and finish reason.
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "llm/http_client.h"
#include "llm/openai.h"
#include "util/text.h"

namespace tessa::llm {
namespace {

constexpr std::int64_t kMaxToolCallIndex = 1024;

using core::count_member;
using core::member;
using core::string_member;

json parse_arguments(const std::optional<std::string>& text) {
  const std::string trimmed = util::trim(text ? *text : std::string("{}"));
  if (trimmed.empty()) return json::object();
  json value = json::parse(trimmed, nullptr, false);
  return value.is_discarded() ? json::object() : value;
}

}  // namespace

OpenAiStreamReader::OpenAiStreamReader(StreamCallbacks& callbacks) : callbacks_(callbacks) {}

bool OpenAiStreamReader::collected() const {
  return !reply_.content.empty() || !reply_.reasoning.empty() || !calls_.empty();
}

bool OpenAiStreamReader::feed(std::string_view bytes) {
  if (done_) return true;
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const char* base = buffer_.data();
    const void* nl = std::memchr(base + std::max(start, scanned_), '\n', buffer_.size() - std::max(start, scanned_));
    if (!nl) break;
    const std::size_t end = static_cast<const char*>(nl) - base;
    handle_line(std::string_view(base + start, end - start));
    start = end + 1;
    if (done_) {
      buffer_.clear();
      scanned_ = 0;
      return true;
    }
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  if (buffer_.size() > kMaxSseLine)
    throw HttpFailure(HttpFailure::Kind::Transport, "an event stream line exceeds 16 MiB");
  return false;
}

void OpenAiStreamReader::handle_line(std::string_view raw) {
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
  json event = json::parse(data, nullptr, false);
  if (event.is_discarded()) return;
  handle_event(event);
}

void OpenAiStreamReader::emit(ThinkSegment segment) {
  if (segment.is_reasoning) {
    add_reasoning(segment.text);
    return;
  }
  reply_.content += segment.text;
  if (callbacks_.on_text) callbacks_.on_text(segment.text);
}

void OpenAiStreamReader::add_reasoning(const std::string& text) {
  if (text.empty()) return;
  reply_.reasoning += text;
  if (callbacks_.on_reasoning) callbacks_.on_reasoning(text);
}

void OpenAiStreamReader::handle_event(const json& event) {
  if (const json* error = member(event, "error"); error && !error->is_null()) {
    const std::string text = util::dump_compact(*error);
    throw Error(fmt::format("provider stream error: {}", util::cut_chars(text, 600)));
  }
  if (const json* usage = member(event, "usage"); usage && !usage->is_null()) {
    const json* details = member(*usage, "prompt_tokens_details");
    const std::uint64_t prompt = std::max(count_member(*usage, "prompt_tokens"), count_member(*usage, "input_tokens"));
    const std::uint64_t out =
        std::max(count_member(*usage, "completion_tokens"), count_member(*usage, "output_tokens"));
    const std::uint64_t cached = std::max(details ? count_member(*details, "cached_tokens") : 0,
                                          count_member(*usage, "prompt_cache_hit_tokens"));
    const std::uint64_t read = count_member(*usage, "cache_read_input_tokens");
    const std::uint64_t created = count_member(*usage, "cache_creation_input_tokens");
    TokenUsage next{cached > prompt ? 0 : prompt - cached, out, cached + read + created};
    if (next.total() != 0) reply_.usage = next;
  }
  const json* choices = member(event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return;
  const json& choice = (*choices)[0];
  if (const json* delta = member(choice, "delta")) {
    if (const std::string* content = string_member(*delta, "content"))
      for (auto& segment : splitter_.push(*content)) emit(std::move(segment));
    if (const std::string* r = string_member(*delta, "reasoning_content")) {
      add_reasoning(*r);
    } else if (const std::string* r2 = string_member(*delta, "reasoning")) {
      add_reasoning(*r2);
    } else if (const json* details = member(*delta, "reasoning_details"); details && details->is_array()) {
      for (const auto& d : *details) {
        if (const std::string* t = string_member(d, "text")) {
          add_reasoning(*t);
          break;
        }
      }
    }
    if (const json* tool_calls = member(*delta, "tool_calls"); tool_calls && tool_calls->is_array())
      for (const auto& piece : *tool_calls) apply_tool_delta(piece);
  }
  if (const std::string* finish = string_member(choice, "finish_reason")) reply_.finish_reason = *finish;
}

void OpenAiStreamReader::apply_tool_delta(const json& piece) {
  const std::string* id = string_member(piece, "id");
  if (id && id->empty()) id = nullptr;
  std::int64_t slot = 0;
  const json* index = member(piece, "index");
  if (index && index->is_number_integer() && !(index->is_number_unsigned() && index->get<std::uint64_t>() > INT64_MAX)) {
    slot = std::max<std::int64_t>(index->get<std::int64_t>(), 0);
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
  if (const json* function = member(piece, "function")) {
    if (const std::string* name = string_member(*function, "name"); name && !name->empty()) call.name = *name;
    if (const std::string* args = string_member(*function, "arguments"); args && !args->empty()) {
      if (!call.arguments) call.arguments.emplace();
      *call.arguments += *args;
    }
  }
}

ChatReply OpenAiStreamReader::finish() {
  if (auto segment = splitter_.flush()) emit(std::move(*segment));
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
