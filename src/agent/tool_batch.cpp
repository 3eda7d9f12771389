/*
 * Carries out the tool calls of one model turn and writes the results into the conversation. A
 * batch that holds `done` runs one call at a time and yields its summary; other batches are split
 * into groups whose members may run side by side. On both paths calls are announced and counted
 * before they run or are refused. The conversation, failure streak and run outcome belong to the
 * caller and are changed only on its thread, while concurrent calls hand back a Slot.
 */
#include "agent/tool_batch.h"

#include <filesystem>
#include <future>
#include <variant>

#include <fmt/format.h>

#include "agent/events.h"
#include "agent/subagent.h"
#include "agent/text_trim.h"
#include "core/json_fields.h"
#include "tools/dispatcher.h"
#include "tools/schemas.h"
#include "tools/tool_table.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/text.h"

namespace tessa::agent {
namespace {

constexpr std::size_t kToolMessageLimit = 16000;
// 3 MiB (3 * 1024 * 1024). A file of exactly this size is accepted and grows to 4194304 characters
// in base64.
constexpr std::uintmax_t kScreenshotMax = 3145728;

tools::ToolOutcome failed(std::string summary, std::string content) {
  return tools::ToolOutcome{std::move(summary), "ERROR: " + std::move(content), std::nullopt, false};
}

// Has ok set to false, and its text tells the model to go on without the tool.
tools::ToolOutcome mode_refusal(const std::string& name) {
  return failed(fmt::format("{} unavailable", name),
                fmt::format("{} is not available in this mode; change nothing and continue without it.", name));
}

tools::ToolOutcome nested_task_refusal() { return failed("task failed", "subagents cannot spawn further subagents"); }

tools::ToolOutcome done_outcome(const std::string& summary) {
  json content = {{"ok", true}, {"summary", summary}};
  return tools::ToolOutcome{summary, content.dump(), std::nullopt, true};
}

void emit_tool_call(const LoopContext& ctx, const llm::ToolCall& call, const std::string& name) {
  emit_agent_event(ctx.shell,
                   tool_call_event(ctx.session_id, call.id, name, call.arguments, ctx.depth, ctx.parent_id));
}

void emit_tool_result(const LoopContext& ctx, const std::string& id, const tools::ToolOutcome& outcome) {
  emit_agent_event(ctx.shell, tool_result_event(ctx.session_id, id, outcome.ok, outcome.summary, outcome.detail,
                                                ctx.depth, ctx.parent_id));
}

llm::ChatMessage tool_result_message(const std::string& id, const std::string& name, const std::string& content) {
  llm::ChatMessage m;
  m.role = "tool";
  m.content = trim_for_conversation(content, kToolMessageLimit);
  m.tool_call_id = id;
  m.tool_name = name;
  return m;
}

// Called before the mode check on both paths, so refused calls count too.
void record_tool_use(RunOutcome& outcome, const std::string& name) {
  ++outcome.tool_calls;
  outcome.tools_used.insert(name);
}

llm::ChatMessage repeated_failure_notice(const LoopContext& ctx, const std::string& instruction) {
  // Only a top-level run shows the notice to the user; a subagent's model still gets the message.
  if (ctx.depth == 0)
    emit_agent_event(ctx.shell, notice_event(ctx.session_id,
                                             "A step kept failing, so the agent was told to change approach or finish."));
  llm::ChatMessage m;
  m.role = "user";
  m.content = instruction;
  return m;
}

// One tool call with its own copy of the run's tool context; a tool that throws instead of
// answering gives the run-failure outcome.
tools::ToolOutcome run_tool(std::optional<tools::ToolContext> context, const llm::ToolCall& call) {
  try {
    return tools::run_tool_call(std::move(context), call.name, call.arguments);
  } catch (const std::exception& e) {
    return failed("tool failed", fmt::format("the tool could not be run: {}", e.what()));
  }
}

// The result of one call of the grouped path: an outcome, or the error a subagent passed up.
using Slot = std::variant<std::monostate, tools::ToolOutcome, std::exception_ptr>;

// Starts one call of the grouped path; the future gives its slot.
std::future<Slot> start_batch_call(const LoopContext& ctx, const llm::ToolCall& call, const std::string& name,
                                   bool subagents_allowed) {
  // Wraps a known result in a finished future, so refusals are collected in the same way as
  // running calls.
  auto ready = [](Slot slot) {
    std::promise<Slot> p;
    p.set_value(std::move(slot));
    return p.get_future();
  };
  // Checked before anything starts, so a withheld call never reaches a thread.
  if (withheld_in_mode(ctx.mode, name)) return ready(mode_refusal(name));
  if (name == "task") {
    if (!subagents_allowed) return ready(nested_task_refusal());
    // Subagents run side by side on their own threads; the future joins its thread.
    return std::async(std::launch::async, [&ctx, call]() -> Slot {
      try {
        return run_subagent(ctx, call);
      } catch (...) {
        return std::current_exception();
      }
    });
  }
  // The shared pointer keeps the move-only packaged_task alive until the worker has run it and
  // lets the lambda be copied. Context and call are captured by value, so the worker does not
  // depend on the caller's variables.
  auto task = std::make_shared<std::packaged_task<Slot()>>(
      [context = ctx.tool_context, call]() -> Slot { return run_tool(context, call); });
  auto future = task->get_future();
  ctx.executor->spawn_blocking([task] { (*task)(); });
  return future;
}

// After a call's outcome: its event, its tool message, and what goes to the pending list.
void take_outcome(const LoopContext& ctx, const llm::ToolCall& call, const std::string& name,
                  const tools::ToolOutcome& result, std::vector<llm::ChatMessage>& conversation,
                  std::vector<llm::ChatMessage>& pending, FailureStreak& streak) {
  emit_tool_result(ctx, call.id, result);
  conversation.push_back(tool_result_message(call.id, name, result.content));
  // Fast mode skips the image, so the model gets just the tool's text.
  if (ctx.mode != AgentMode::fast)
    if (auto image = screenshot_image_message(name, result)) pending.push_back(std::move(*image));
  // Must see results in call order, because the streak counts failures that directly follow each
  // other.
  if (auto instruction = repeated_failure_check(streak, name, call.arguments, result.ok))
    pending.push_back(repeated_failure_notice(ctx, *instruction));
}

// Runs calls strictly in order up to the first `done`. For write_file, done, read_file, the write
// runs, the summary is returned and the read is neither announced nor run.
std::optional<std::string> run_sequential(const LoopContext& ctx, std::vector<llm::ToolCall>& calls,
                                          std::vector<llm::ChatMessage>& conversation, FailureStreak& streak,
                                          RunOutcome& outcome, bool subagents_allowed) {
  std::vector<llm::ChatMessage> pending;
  for (const auto& call : calls) {
    if (ctx.cancelled()) fail_cancelled();
    const std::string name = util::trim(call.name);
    emit_tool_call(ctx, call, name);
    record_tool_use(outcome, name);
    // A refusal here gets its event and tool message but bypasses take_outcome, so the failure
    // streak stays as it was.
    if (withheld_in_mode(ctx.mode, name)) {
      const auto refusal = mode_refusal(name);
      emit_tool_result(ctx, call.id, refusal);
      conversation.push_back(tool_result_message(call.id, name, refusal.content));
      continue;
    }
    if (name == "done") {
      emit_tool_result(ctx, call.id, done_outcome("Finished"));
      return done_summary(call);
    }
    tools::ToolOutcome result;
    if (name == "task")
      result = subagents_allowed ? run_subagent(ctx, call) : nested_task_refusal();
    else
      result = run_tool(ctx.tool_context, call);
    take_outcome(ctx, call, name, result, conversation, pending, streak);
  }
  return std::nullopt;  // not reached: this path is taken only for a batch that holds a `done` call
}

// Announces the whole batch first, then runs it group by group, and only then records results.
// Events and tool messages therefore follow the order of the calls, whichever finished first.
void run_grouped(const LoopContext& ctx, std::vector<llm::ToolCall>& calls,
                 std::vector<llm::ChatMessage>& conversation, FailureStreak& streak, RunOutcome& outcome,
                 bool subagents_allowed) {
  std::vector<std::string> names;
  names.reserve(calls.size());
  for (const auto& call : calls) {
    names.push_back(util::trim(call.name));
    emit_tool_call(ctx, call, names.back());
    record_tool_use(outcome, names.back());
  }
  // Groups: runs of consecutive read calls or of consecutive task calls; every other call alone.
  std::vector<std::vector<std::size_t>> groups;
  // Class of the group that can still grow; empty after a single call. Classes read, read, single,
  // read give the groups {0,1}, {2}, {3}: the last read waits for the call before it and can see
  // its effects.
  std::optional<tools::BatchClass> open_class;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const tools::BatchClass c = tools::batch_class(names[i]);
    if (c != tools::BatchClass::single && open_class == c) {
      groups.back().push_back(i);
      continue;
    }
    groups.push_back({i});
    open_class = c == tools::BatchClass::single ? std::nullopt : std::optional<tools::BatchClass>(c);
  }
  // One slot per call, indexed like `calls`, so results find their place whatever the grouping.
  std::vector<Slot> slots(calls.size());
  for (const auto& group : groups) {
    if (ctx.cancelled()) fail_cancelled();
    std::vector<std::future<Slot>> running;
    running.reserve(group.size());
    for (std::size_t i : group) running.push_back(start_batch_call(ctx, calls[i], names[i], subagents_allowed));
    // Waits for the whole group before the next one starts; this is what keeps a write from
    // overlapping the reads around it.
    for (std::size_t k = 0; k < group.size(); ++k) slots[group[k]] = running[k].get();
  }
  // Errors are looked at before any result is recorded, so a subagent's exception leaves the
  // conversation without tool messages from this batch.
  for (const auto& slot : slots) {
    if (auto* error = std::get_if<std::exception_ptr>(&slot)) std::rethrow_exception(*error);
    if (std::holds_alternative<std::monostate>(slot)) fail("every call in a batch produced a result");
  }
  if (ctx.cancelled()) fail_cancelled();
  std::vector<llm::ChatMessage> pending;
  for (std::size_t i = 0; i < calls.size(); ++i)
    take_outcome(ctx, calls[i], names[i], std::get<tools::ToolOutcome>(slots[i]), conversation, pending, streak);
  // User messages go in after the last tool message, because chat-completions expects the replies
  // to a turn's calls to follow it without a break.
  for (auto& m : pending) conversation.push_back(std::move(m));
}

}  // namespace

bool withheld_in_mode(AgentMode mode, std::string_view trimmed_name) {
  return is_read_only(mode) && tools::withheld_when_read_only(trimmed_name);
}

std::string done_summary(const llm::ToolCall& call) {
  const std::string* summary = core::string_member(call.arguments, "summary");
  return summary ? *summary : "Finished.";
}

// Counts identical failures in a row and gives an instruction once per streak. Three equal
// failures give counts 1, 2 and 3, and the third returns the text; a fourth returns nothing
// because `notified` is set. A success or a different failing call in between starts over.
std::optional<std::string> repeated_failure_check(FailureStreak& streak, const std::string& trimmed_name,
                                                  const json& arguments, bool ok) {
  if (ok) {
    streak = FailureStreak{};
    return std::nullopt;
  }
  // Name and arguments together identify a call, so the same tool with other arguments is a new
  // streak. The replace handler keeps invalid UTF-8 from throwing here.
  std::string key = trimmed_name + '\x01' + arguments.dump(-1, ' ', false, json::error_handler_t::replace);
  if (streak.key != key) {
    streak = FailureStreak{std::move(key), 1, false};
    return std::nullopt;
  }
  ++streak.count;
  if (streak.count < 3 || streak.notified) return std::nullopt;
  streak.notified = true;
  return fmt::format(
      "The same {} call with the same arguments has now failed {} times. Stop retrying it. Change the approach, or "
      "finish now with `done` and say plainly what works and what you could not verify.",
      trimmed_name, streak.count);
}

// Builds a user message that carries the captured picture. Anything unusable, such as malformed
// JSON, no path, or an empty or oversized file, gives nothing, and the run goes on with the text
// result alone.
std::optional<llm::ChatMessage> screenshot_image_message(const std::string& trimmed_name,
                                                         const tools::ToolOutcome& outcome) {
  if (!outcome.ok || (trimmed_name != "take_screenshot" && trimmed_name != "browser_screenshot")) return std::nullopt;
  try {
    const json result = util::parse_json(outcome.content);
    if (!result.is_object() || !result.contains("path") || !result["path"].is_string()) return std::nullopt;
    const std::string path = result["path"].get<std::string>();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The error code is tested first, since the size means nothing when the lookup failed.
    if (ec || size < 1 || size > kScreenshotMax) return std::nullopt;
    const std::string bytes = util::read_file(path, kScreenshotMax);
    const auto captured = result.find("captured");
    llm::ChatMessage m;
    m.role = "user";
    m.content = fmt::format(
        "The screenshot you just captured is attached as an image ({}). Look at the image itself to judge the result.",
        captured != result.end() && captured->is_string() ? captured->get<std::string>() : path);
    m.images = std::vector<std::string>{"data:image/png;base64," + util::base64_encode(bytes)};
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Returns the summary when a `done` call ended the batch, and nothing when the loop should take
// another turn.
std::optional<std::string> execute_tool_batch(const LoopContext& ctx, std::vector<llm::ToolCall> calls,
                                              std::vector<llm::ChatMessage>& conversation, FailureStreak& streak,
                                              RunOutcome& outcome, bool subagents_allowed) {
  // The name is trimmed as it is later on both paths, so " done " also selects the sequential one.
  for (const auto& call : calls)
    if (util::trim(call.name) == "done")
      return run_sequential(ctx, calls, conversation, streak, outcome, subagents_allowed);
  run_grouped(ctx, calls, conversation, streak, outcome, subagents_allowed);
  return std::nullopt;
}

}  // namespace tessa::agent
