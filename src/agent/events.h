// The "agent-event" stream: one JSON object per event, tagged by `kind`, always with the
// run's `session_id`, its members in declared order. Builders for the fourteen kinds, the
// writer, the one emit operation and the sinks that turn streamed text into events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/shell.h"
#include "util/json.h"

namespace tessa::agent {

using OptText = std::optional<std::string>;
using AgentEvent = ordered_json;

// The event builders, one per kind; every member is always written (absent texts as null).
AgentEvent assistant_chunk_event(const std::string& session_id, const std::string& text, const OptText& parent_id);
AgentEvent reasoning_chunk_event(const std::string& session_id, const std::string& text, const OptText& parent_id);
AgentEvent tool_call_event(const std::string& session_id, const std::string& id, const std::string& name,
                           const json& arguments, std::uint32_t depth, const OptText& parent_id);
AgentEvent tool_result_event(const std::string& session_id, const std::string& id, bool ok,
                             const std::string& summary, const OptText& detail, std::uint32_t depth,
                             const OptText& parent_id);
AgentEvent subagent_start_event(const std::string& session_id, const std::string& id, const std::string& description,
                                std::uint32_t depth, const OptText& parent_id);
AgentEvent subagent_end_event(const std::string& session_id, const std::string& id, bool ok,
                              const std::string& summary, std::uint32_t depth, const OptText& parent_id,
                              std::uint32_t tool_calls, const std::set<std::string>& tools_used);
AgentEvent console_line_event(const std::string& session_id, const std::string& stream, const std::string& line);
AgentEvent notice_event(const std::string& session_id, const std::string& text);
AgentEvent context_tokens_event(const std::string& session_id, const std::string& model, std::uint64_t tokens);
AgentEvent compacted_event(const std::string& session_id, std::uint32_t dropped, const std::string& summary,
                           std::uint64_t input_tokens, std::uint64_t output_tokens);
AgentEvent reconnecting_event(const std::string& session_id, std::uint32_t attempt, std::uint64_t wait_ms,
                              const std::string& reason);
AgentEvent completed_event(const std::string& session_id, const std::string& summary);
AgentEvent cancelled_event(const std::string& session_id);
AgentEvent error_event(const std::string& session_id, const std::string& message);

// The event's compact JSON text (invalid UTF-8 replaced, non-ASCII written as is).
std::string write_agent_event(const AgentEvent& event);

// Delivers the event as "agent-event"; a failure to deliver is dropped.
void emit_agent_event(platform::Shell* shell, const AgentEvent& event);

// One callable per stream: each call emits one chunk event with the captured ids.
using TextSink = std::function<void(const std::string&)>;
TextSink text_chunk_sink(platform::Shell* shell, std::string session_id, OptText parent_id);
TextSink reasoning_chunk_sink(platform::Shell* shell, std::string session_id, OptText parent_id);

// The run's console-line sink (stream, line) -> console_line event; shared, callable from any thread.
using ConsoleLineSink = std::function<void(const std::string& stream, const std::string& line)>;
ConsoleLineSink console_line_sink(platform::Shell* shell, std::string session_id);

}  // namespace tessa::agent
