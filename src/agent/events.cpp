/*
 * Builds the JSON events of a run and delivers them to the page through the shell. Each builder
 * starts from head and appends its own fields, and ordered_json writes them in the order they were
 * added. Optional values are written as null instead of being left out, so an event kind has the
 * same keys every time. The sinks at the end bind a shell and a session id into callbacks, so code
 * that produces text or console lines can report them without knowing the event format.
 */
#include "agent/events.h"

namespace tessa::agent {
namespace {

// The explicit null keeps the key present when there is no value.
ordered_json opt(const OptText& text) { return text ? ordered_json(*text) : ordered_json(nullptr); }

// Adds kind and session_id first, so they lead every event built on it.
AgentEvent head(const char* kind, const std::string& session_id) {
  AgentEvent e = ordered_json::object();
  e["kind"] = kind;
  e["session_id"] = session_id;
  return e;
}

// Answer text and reasoning text share this shape and differ only in kind.
AgentEvent chunk(const char* kind, const std::string& session_id, const std::string& text, const OptText& parent_id) {
  auto e = head(kind, session_id);
  e["text"] = text;
  e["parent_id"] = opt(parent_id);
  return e;
}

}  // namespace

AgentEvent assistant_chunk_event(const std::string& session_id, const std::string& text, const OptText& parent_id) {
  return chunk("assistant_chunk", session_id, text, parent_id);
}

AgentEvent reasoning_chunk_event(const std::string& session_id, const std::string& text, const OptText& parent_id) {
  return chunk("reasoning_chunk", session_id, text, parent_id);
}

// The arguments are dumped and parsed again to turn json into ordered_json. The replace handler
// substitutes invalid UTF-8 in them; the default strict handler would throw and the event would be
// lost.
AgentEvent tool_call_event(const std::string& session_id, const std::string& id, const std::string& name,
                           const json& arguments, std::uint32_t depth, const OptText& parent_id) {
  auto e = head("tool_call", session_id);
  e["id"] = id;
  e["name"] = name;
  // json keeps object members sorted by key, so the arguments are written in key order.
  e["arguments"] = ordered_json::parse(arguments.dump(-1, ' ', false, json::error_handler_t::replace));
  e["depth"] = depth;
  e["parent_id"] = opt(parent_id);
  return e;
}

// A null detail means that none was given, which stays distinct from an empty string.
AgentEvent tool_result_event(const std::string& session_id, const std::string& id, bool ok,
                             const std::string& summary, const OptText& detail, std::uint32_t depth,
                             const OptText& parent_id) {
  auto e = head("tool_result", session_id);
  e["id"] = id;
  e["ok"] = ok;
  e["summary"] = summary;
  e["detail"] = opt(detail);
  e["depth"] = depth;
  e["parent_id"] = opt(parent_id);
  return e;
}

// The name is fixed to "task"; what sets one subagent apart is its id and description.
AgentEvent subagent_start_event(const std::string& session_id, const std::string& id, const std::string& description,
                                std::uint32_t depth, const OptText& parent_id) {
  auto e = head("subagent_start", session_id);
  e["id"] = id;
  e["name"] = "task";
  e["description"] = description;
  e["depth"] = depth;
  e["parent_id"] = opt(parent_id);
  return e;
}

AgentEvent subagent_end_event(const std::string& session_id, const std::string& id, bool ok,
                              const std::string& summary, std::uint32_t depth, const OptText& parent_id,
                              std::uint32_t tool_calls, const std::set<std::string>& tools_used) {
  auto e = head("subagent_end", session_id);
  e["id"] = id;
  e["ok"] = ok;
  e["summary"] = summary;
  e["depth"] = depth;
  e["parent_id"] = opt(parent_id);
  e["tool_calls"] = tool_calls;
  // Created before the loop so that an empty set is written as [] and not null. The set makes the
  // names unique and sorted, whatever order the tools ran in.
  e["tools_used"] = ordered_json::array();
  for (const auto& name : tools_used) e["tools_used"].push_back(name);
  return e;
}

AgentEvent console_line_event(const std::string& session_id, const std::string& stream, const std::string& line) {
  auto e = head("console_line", session_id);
  e["stream"] = stream;
  e["line"] = line;
  return e;
}

// Carries plain status text, such as the messages auto_compact sends before its call and after a
// failed one.
AgentEvent notice_event(const std::string& session_id, const std::string& text) {
  auto e = head("notice", session_id);
  e["text"] = text;
  return e;
}

AgentEvent context_tokens_event(const std::string& session_id, const std::string& model, std::uint64_t tokens) {
  auto e = head("context_tokens", session_id);
  e["model"] = model;
  e["tokens"] = tokens;
  return e;
}

// dropped counts the messages that the summary replaced: when auto_compact keeps the tail from
// index 4, it is 4.
AgentEvent compacted_event(const std::string& session_id, std::uint32_t dropped, const std::string& summary,
                           std::uint64_t input_tokens, std::uint64_t output_tokens) {
  auto e = head("compacted", session_id);
  e["dropped"] = dropped;
  e["summary"] = summary;
  e["input_tokens"] = input_tokens;
  e["output_tokens"] = output_tokens;
  return e;
}

AgentEvent reconnecting_event(const std::string& session_id, std::uint32_t attempt, std::uint64_t wait_ms,
                              const std::string& reason) {
  auto e = head("reconnecting", session_id);
  e["attempt"] = attempt;
  e["wait_ms"] = wait_ms;
  e["reason"] = reason;
  return e;
}

AgentEvent completed_event(const std::string& session_id, const std::string& summary) {
  auto e = head("completed", session_id);
  e["summary"] = summary;
  return e;
}

// iteration is a constant 0 here, so it does not tell how far the run got.
AgentEvent cancelled_event(const std::string& session_id) {
  auto e = head("cancelled", session_id);
  e["iteration"] = 0u;
  return e;
}

AgentEvent error_event(const std::string& session_id, const std::string& message) {
  auto e = head("error", session_id);
  e["message"] = message;
  return e;
}

// An indent of -1 gives a single line without added spaces. Invalid UTF-8, for example from a
// character cut in half, is replaced instead of raising an exception.
std::string write_agent_event(const AgentEvent& event) {
  return event.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A null shell drops the event silently, so a run can work without a page. Catching everything
// matters because callers emit in the middle of their work: in auto_compact, an exception from the
// first notice would otherwise end the run.
void emit_agent_event(platform::Shell* shell, const AgentEvent& event) {
  if (!shell) return;
  try {
    shell->emit("agent-event", event);
  } catch (...) {
    // Delivery failures never reach the run.
  }
}

// The session and parent ids are owned by the callback, but the shell is held as a raw pointer and
// must outlive every copy of the sink. A null shell is accepted, since the check happens at each
// emit.
TextSink text_chunk_sink(platform::Shell* shell, std::string session_id, OptText parent_id) {
  return [shell, session_id = std::move(session_id), parent_id = std::move(parent_id)](const std::string& text) {
    emit_agent_event(shell, assistant_chunk_event(session_id, text, parent_id));
  };
}

// Follows the same lifetime rule as text_chunk_sink, with events of the reasoning kind.
TextSink reasoning_chunk_sink(platform::Shell* shell, std::string session_id, OptText parent_id) {
  return [shell, session_id = std::move(session_id), parent_id = std::move(parent_id)](const std::string& text) {
    emit_agent_event(shell, reasoning_chunk_event(session_id, text, parent_id));
  };
}

// agent_loop stores this in the tool context, so lines reach the page while a tool is still
// running. These events have no parent_id; the session id alone ties them to a run.
ConsoleLineSink console_line_sink(platform::Shell* shell, std::string session_id) {
  return [shell, session_id = std::move(session_id)](const std::string& stream, const std::string& line) {
    emit_agent_event(shell, console_line_event(session_id, stream, line));
  };
}

}  // namespace tessa::agent
