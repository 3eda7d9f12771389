/*
 * Turns the engine's output stream into events and the events into console lines and a run state.
 * engine_stdout_reader splits and parses the stream and sends each JSON value into the channel;
 * handle_engine_event takes one event at a time, updates EngineRpcState and says whether the run
 * goes on, has settled or was refused. Streamed text gathers in pending_text until a text or
 * message end turns it into lines. agent_end records the final text and any failure, but the run
 * only settles with agent_settled or a prompt that was handled without a run.
 */
#include "pi/rpc_events.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/json_fields.h"
#include "pi/line_splitter.h"
#include "tools/dispatcher.h"
#include "util/text.h"

namespace tessa::pi {
namespace {

constexpr std::size_t kDetailChars = 96;
constexpr std::size_t kReadBuffer = 8192;

using core::member;

const std::string* text_member(const json& v, std::string_view key) { return core::string_member(v, key); }

bool is_blank(const std::string& s) { return util::trim(s).empty(); }

// Content may be a plain string or an array of parts; from an array only the parts of type "text"
// are taken, joined by line feeds.
std::string message_text(const json& message) {
  const json* content = member(message, "content");
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& part : *content) {
    const std::string* type = text_member(part, "type");
    const std::string* text = text_member(part, "text");
    if (!type || *type != "text" || !text) continue;
    if (!first) out += "\n";
    out += *text;
    first = false;
  }
  return out;
}

// One output line without its line feed: false when it ends the reader.
bool send_output_line(std::string line, EventChannel& channel) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  // Invalid UTF-8 stops the reader, while blank lines and lines that are not JSON are skipped and
  // reading goes on.
  if (!util::is_valid_utf8(line)) return false;
  if (is_blank(line)) return true;
  json value = util::parse_json_or_discarded(line);
  // send is false once the receiver has left, which ends the reader too.
  return value.is_discarded() || channel.send(std::move(value));
}

// Why the run's last assistant message stopped, when that was an error or an abort.
std::optional<std::string> stop_failure(const json& event) {
  const json* messages = member(event, "messages");
  if (!messages || !messages->is_array()) return std::nullopt;
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    const std::string* role = text_member(*it, "role");
    if (!role || *role != "assistant") continue;
    const std::string* reason = text_member(*it, "stopReason");
    // Only the last assistant message counts: if it stopped normally, an error in an earlier one
    // is not reported.
    if (!reason || (*reason != "error" && *reason != "aborted")) return std::nullopt;
    const std::string* error = text_member(*it, "errorMessage");
    return error && !is_blank(*error) ? *error : *reason;
  }
  return std::nullopt;
}

void on_message_update(EngineRpcState& state, const json& event, const tools::ConsoleLineSink& sink) {
  const json* inner = member(event, "assistantMessageEvent");
  if (!inner) return;
  const std::string* type = text_member(*inner, "type");
  if (!type) return;
  if (*type == "text_delta") {
    if (const std::string* delta = text_member(*inner, "delta")) state.pending_text += *delta;
  } else if (*type == "text_end") {
    const std::string* content = text_member(*inner, "content");
    // The complete content of text_end wins over the gathered deltas, which serve only when it is
    // absent.
    const std::string text = content ? *content : state.pending_text;
    state.pending_text.clear();
    emit_text_lines(state, sink, text);
  }
}

void emit_line(EngineRpcState& state, const tools::ConsoleLineSink& sink, std::string line) {
  tools::emit_stdout_line(state.lines, sink, std::move(line));
}

}  // namespace

std::string engine_messages_text(const json& event) {
  const json* messages = member(event, "messages");
  if (!messages || !messages->is_array()) return {};
  std::string out;
  for (const auto& m : *messages) {
    const std::string* role = text_member(m, "role");
    if (!role || *role != "assistant") continue;
    const std::string text = message_text(m);
    if (is_blank(text)) continue;
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

std::optional<std::string> tool_line(const json& event) {
  const std::string* name = text_member(event, "toolName");
  if (!name) return std::nullopt;
  const json* args = member(event, "args");
  // The first of these keys with a string value supplies the detail. For a tool "bash" with the
  // command "ls -l\npwd" the line reads "→ bash ls -l".
  for (const char* key : {"path", "command", "pattern", "query", "url", "description"}) {
    const std::string* source = args ? text_member(*args, key) : nullptr;
    if (!source) continue;
    std::string first = source->substr(0, source->find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    first = util::trim(first);
    // A blank first line ends the search, so the later keys are not tried and the tool's name
    // stands alone.
    if (first.empty()) break;
    std::string detail(util::cut_chars(first, kDetailChars));
    // The ellipsis is added only when the cut really shortened the text.
    if (detail.size() < first.size()) detail += "…";
    return fmt::format("→ {} {}", *name, detail);
  }
  return fmt::format("→ {}", *name);
}

void emit_text_lines(EngineRpcState& state, const tools::ConsoleLineSink& sink, const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    line = util::trim_end(line);
    if (!line.empty()) emit_line(state, sink, std::move(line));
  }
}

// Without a final text from agent_end, the result is made of the lines kept in the state, tool and
// notice lines included.
std::string engine_final_text(const EngineRpcState& state) {
  if (!is_blank(state.final_text)) return state.final_text;
  std::string out;
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    if (i) out += "\n";
    out += state.lines[i];
  }
  return out;
}

EventOutcome handle_engine_event(EngineRpcState& state, const json& event, const tools::ConsoleLineSink& sink,
                                 const DialogFn& dialog) {
  const std::string* type = text_member(event, "type");
  if (!type) return EventOutcome::Continue;
  if (*type == "agent_end") {
    const json* retry = member(event, "willRetry");
    // The engine is about to try again, so this attempt's text and failure are not recorded.
    if (retry && retry->is_boolean() && retry->get<bool>()) return EventOutcome::Continue;
    const std::string text = engine_messages_text(event);
    // A blank text leaves an earlier final text in place, whereas the failure below is always
    // overwritten: a later good end clears an earlier error.
    if (!is_blank(text)) state.final_text = text;
    state.failure = stop_failure(event);
  } else if (*type == "message_update") {
    on_message_update(state, event, sink);
  } else if (*type == "message_end") {
    // Covers a message that ends without text_end, whose deltas would otherwise run into the next
    // message's text.
    if (!state.pending_text.empty()) {
      const std::string text = std::move(state.pending_text);
      // A moved-from string has no specified content, so it is cleared explicitly before new
      // deltas are appended.
      state.pending_text.clear();
      emit_text_lines(state, sink, text);
    }
  } else if (*type == "agent_settled") {
    const json* aborted = member(event, "aborted");
    // A failure already recorded by agent_end says more than "aborted" and is kept.
    if (aborted && aborted->is_boolean() && aborted->get<bool>() && !state.failure) state.failure = "aborted";
    state.settled = true;
    return EventOutcome::Settled;
  } else if (*type == "response") {
    const std::string* id = text_member(event, "id");
    const json* success = member(event, "success");
    // Only the reply to the prompt decides anything here; replies to other requests are ignored.
    if (!id || *id != "req-prompt" || !success || !success->is_boolean()) return EventOutcome::Continue;
    if (!success->get<bool>()) {
      const std::string* error = text_member(event, "error");
      state.refused = error ? *error : "no reason given";
      return EventOutcome::Refused;
    }
    // An extension took the prompt itself: no agent run follows.
    const json* data = member(event, "data");
    const std::string* disposition = data ? text_member(*data, "disposition") : nullptr;
    if (disposition && *disposition == "handled") {
      state.settled = true;
      return EventOutcome::Settled;
    }
  } else if (*type == "extension_error") {
    std::string text = "an extension failed";
    // An "error" that is present but not a string keeps the general text; "message" is consulted
    // only when "error" is absent.
    if (const json* error = member(event, "error")) {
      if (error->is_string()) text = error->get<std::string>();
    } else if (const std::string* message = text_member(event, "message")) {
      text = *message;
    }
    emit_line(state, sink, "extension error: " + text);
  } else if (*type == "tool_execution_start") {
    if (auto line = tool_line(event)) emit_line(state, sink, std::move(*line));
  } else if (*type == "extension_ui_request") {
    const std::string* method = text_member(event, "method");
    if (!method) return EventOutcome::Continue;
    // These four methods go to the dialog callback, which runs to its end before the next event is
    // handled. "notify" only prints a line, and other methods are ignored.
    if (*method == "input" || *method == "confirm" || *method == "select" || *method == "editor") {
      dialog(event);
    } else if (*method == "notify") {
      const std::string* message = text_member(event, "message");
      if (message && !is_blank(*message)) emit_line(state, sink, "· " + *message);
    }
  }
  return EventOutcome::Continue;
}

// Owns fd and closes it at the end. It stops at the end of the stream, on a read error, on invalid
// UTF-8 or when the receiver has left.
void engine_stdout_reader(int fd, std::shared_ptr<EventChannel> channel) {
  LineSplitter lines(kMaxEventLine);
  // A line past the cap is no whole JSON value: it is dropped like any other line that is not JSON.
  const LineSplitter::OnLine send = [&](std::string_view line, bool cut) {
    return cut || send_output_line(std::string(line), *channel);
  };
  char buf[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no end of the stream, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      bool cut = false;
      // The last line may lack its line feed and is still passed on.
      const std::string rest = lines.take_rest(cut);
      if (!rest.empty()) send(rest, cut);
      break;
    }
    if (!lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), send)) break;
  }
  ::close(fd);
  // Closed after the last send: the receiver first gets the values still queued and only then
  // learns of the end. Without it the receiver could not tell a finished stream from a silent one.
  channel->close();
}

}  // namespace tessa::pi
