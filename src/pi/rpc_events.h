// The engine's RPC events as the run reads them: streamed assistant text and tool starts become
// console lines, the last counting "agent_end" gives the final text, and the prompt's response,
// "agent_settled" and the questions steer the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pi/mailbox.h"
#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::pi {

struct EngineRpcState {
  std::string pending_text;
  std::vector<std::string> lines;  // every "stdout" console line of the run
  std::string final_text;
  bool settled = false;
  // Set by a counting "agent_end" whose last assistant message stopped on an error or an abort,
  // or by an aborted "agent_settled": the engine's error text, else the stop reason.
  std::optional<std::string> failure;
  // The engine refused the prompt: its error text.
  std::optional<std::string> refused;
};

// What the loop does after one event.
enum class EventOutcome { Continue, Settled, Refused };

// Asks the user one question of the engine and writes the reply (throws on a failed write).
using DialogFn = std::function<void(const json& event)>;

EventOutcome handle_engine_event(EngineRpcState& state, const json& event, const tools::ConsoleLineSink& sink,
                                 const DialogFn& dialog);

// The texts of an "agent_end" event's assistant messages, blank ones left out, joined by a blank line.
std::string engine_messages_text(const json& event);
// "→ {tool} {detail}" for a "tool_execution_start" event, or none without a tool name.
std::optional<std::string> tool_line(const json& event);
// Non-blank lines of `text`, trailing white space removed, each emitted and kept.
void emit_text_lines(EngineRpcState& state, const tools::ConsoleLineSink& sink, const std::string& text);
// The final text when not blank, else the kept lines joined by line feeds.
std::string engine_final_text(const EngineRpcState& state);

// The engine's parsed output lines, from its reader thread to the run.
using EventChannel = Mailbox<json>;

// The longest output line that is read as an event; a longer one is dropped unread.
inline constexpr std::size_t kMaxEventLine = 16 * 1024 * 1024;

// Reads the engine's output `fd` to its end, a last line without a line feed included: each line
// that is JSON goes to `channel`; blank lines, lines that are not JSON and lines longer than
// kMaxEventLine are skipped. A line that
// is not UTF-8, a read error or a channel whose reader has left ends it. Closes `fd`, then the channel.
void engine_stdout_reader(int fd, std::shared_ptr<EventChannel> channel);

}  // namespace tessa::pi
