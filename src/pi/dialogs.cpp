/*
 * Carries a dialog request from the engine to the page and the answer back. engine_dialog_request
 * lets ask_user emit the request and block, then writes the reply as one JSON line to the engine's
 * input. The answer must come from another thread through deliver_ui_answer, which finds the
 * waiter by request id in a table shared by the whole process. A wait that ends without an answer
 * is reported to the engine as cancelled.
 */
#include "pi/dialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "core/args.h"
#include "core/json_fields.h"
#include "core/pending_answers.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

// The longest ask_user waits before it looks at the cancel flag and the deadline again.
constexpr auto kStep = std::chrono::milliseconds(100);
constexpr auto kWriteStep = std::chrono::milliseconds(50);
// Added to a request's own timeout, so an answer the page sends at the last moment still counts.
constexpr std::uint64_t kPageGraceMs = 750;

using PendingDialogs = core::PendingAnswers<UiDialogAnswer>;

PendingDialogs& pending_engine_dialogs() {
  static auto* table = new PendingDialogs();  // lives until the process ends
  return *table;
}

// A member of another type counts as absent.
std::optional<std::string> text_at(const json& event, const char* key) {
  auto it = event.find(key);
  if (it != event.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

template <typename T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// SIGPIPE is held back on this thread while writing, so a gone engine gives EPIPE.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  // A pending SIGPIPE must be taken off while it is still blocked; restoring the old mask first
  // would deliver it, and its default action ends the process. The zero timeout makes the call
  // return at once when none is pending.
  ~SigpipeBlock() {
    const timespec none{0, 0};
    while (::sigtimedwait(&set_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
};

}  // namespace

EngineUiRequest parse_engine_ui_request(const json& event) {
  EngineUiRequest r;
  if (!event.is_object()) return r;
  r.id = text_at(event, "id").value_or("");
  r.method = text_at(event, "method").value_or("");
  r.title = text_at(event, "title");
  r.message = text_at(event, "message");
  if (auto it = event.find("options"); it != event.end() && it->is_array()) {
    // Set even for an empty array, so the page can tell [] from a missing list, which becomes
    // null. Elements that are not strings are dropped: ["a", 3, "b"] gives "a" and "b".
    r.options.emplace();
    for (const auto& o : *it)
      if (o.is_string()) r.options->push_back(o.get<std::string>());
  }
  r.placeholder = text_at(event, "placeholder");
  r.prefill = text_at(event, "prefill");
  r.timeout_ms = core::optional_count_member(event, "timeout");
  return r;
}

ordered_json ui_request_payload(const EngineUiRequest& r) {
  return ordered_json{{"id", r.id},
                      {"method", r.method},
                      {"title", or_null(r.title)},
                      {"message", or_null(r.message)},
                      {"options", or_null(r.options)},
                      {"placeholder", or_null(r.placeholder)},
                      {"prefill", or_null(r.prefill)},
                      {"timeoutMs", or_null(r.timeout_ms)}};
}

// Sends exactly one outcome, in the order cancelled, confirmed, value. The test on confirmed is
// for presence, so a false is sent as false and wins over a value. An answer with nothing set
// becomes a cancellation.
json engine_dialog_reply(const std::string& id, const UiDialogAnswer& answer) {
  json reply{{"type", "extension_ui_response"}, {"id", id}};
  if (answer.cancelled)
    reply["cancelled"] = true;
  else if (answer.confirmed)
    reply["confirmed"] = *answer.confirmed;
  else if (answer.value)
    reply["value"] = *answer.value;
  else
    reply["cancelled"] = true;
  return reply;
}

// Takes an object, or an array by position: value, confirmed, cancelled. So ["x"] sets the value
// and [null, true] sets confirmed. A null leaves its field at the default, and unknown object
// members are ignored, but a fourth array element throws.
UiDialogAnswer ui_dialog_answer_from_json(const json& v) {
  UiDialogAnswer a;
  auto read_value = [&](const json& x) {
    if (!x.is_null()) a.value = core::read_string(x);
  };
  auto read_confirmed = [&](const json& x) {
    if (!x.is_null()) a.confirmed = core::read_bool(x);
  };
  auto read_cancelled = [&](const json& x) {
    if (!x.is_null()) a.cancelled = core::read_bool(x);
  };
  if (v.is_object()) {
    if (auto it = v.find("value"); it != v.end()) read_value(*it);
    if (auto it = v.find("confirmed"); it != v.end()) read_confirmed(*it);
    if (auto it = v.find("cancelled"); it != v.end()) read_cancelled(*it);
    return a;
  }
  if (v.is_array()) {
    if (v.size() > 3) throw core::invalid_length(v.size(), "fewer elements in array");
    if (v.size() > 0) read_value(v[0]);
    if (v.size() > 1) read_confirmed(v[1]);
    if (v.size() > 2) read_cancelled(v[2]);
    return a;
  }
  throw core::type_error(v, "struct UiDialogAnswer");
}

void write_engine_line(int fd, const json& value, const WaitCheck& check) {
  SigpipeBlock guard;
  // JSON escapes line breaks inside strings, so the compact text is one line and the added "\n"
  // alone ends the message.
  const std::string line = util::dump_compact(value) + "\n";
  // The engine's input does not block this end: while the pipe is full the writer waits in steps
  // and asks `check` between them, so an engine that reads nothing cannot hold the run.
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag is not reset on return, so later writes through this descriptor do not block either.
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) {
      // A pipe may take only part of the line; the rest goes out in the next rounds.
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The return value is not used, so check ends the wait by throwing. With a check, poll wakes
      // after at most 50 ms to ask again; without one it waits with no limit.
      if (check) check();
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, check ? static_cast<int>(kWriteStep.count()) : -1);
      continue;
    }
    // A write of 0 bytes sets no errno, so one is supplied for the error text.
    if (n == 0) errno = EIO;
    // Read at once, before another call can change errno. It is then thrown and caught only to
    // become the nested cause of the outer error.
    const std::string cause = last_system_error();
    try {
      fail(cause);
    } catch (...) {
      std::throw_with_nested(Error("writing to the engine"));
    }
  }
}

UiDialogAnswer ask_user(const EngineUiRequest& request, platform::Shell* shell, const core::CancelFlag& cancel,
                        std::optional<std::chrono::steady_clock::time_point> run_deadline) {
  UiDialogAnswer answer;
  // The starting value is the result of each way out without an answer: no shell, cancel, deadline
  // or an ended wait.
  answer.cancelled = true;
  if (shell) {
    // Registered before the event is emitted; otherwise a quick answer could arrive while nobody
    // waits for its id.
    const auto waiter = pending_engine_dialogs().wait_for(request.id);
    shell->emit("pi-ui-request", ui_request_payload(request));
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline = run_deadline;
    if (request.timeout_ms) {
      // Capped far beyond any run, so the sum cannot overflow.
      const std::uint64_t limit = std::min<std::uint64_t>(*request.timeout_ms, std::uint64_t(1) << 40) + kPageGraceMs;
      const auto own = start + std::chrono::milliseconds(limit);
      // The earlier of the run's deadline and the request's own wins; with neither, only an
      // answer, a cancel or an ended wait stops the loop.
      if (!deadline || own < *deadline) deadline = own;
    }
    for (;;) {
      if (cancel && cancel->load()) break;
      if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
      UiDialogAnswer got;
      const auto result = waiter->receive(kStep, got);
      if (result == PendingDialogs::Got::Answer) {
        answer = got;
        break;
      }
      if (result == PendingDialogs::Got::Ended) break;
    }
  }
  return answer;
}

void engine_dialog_request(const EngineUiRequest& request, int engine_stdin, platform::Shell* shell,
                           const core::CancelFlag& cancel,
                           std::optional<std::chrono::steady_clock::time_point> run_deadline,
                           const WaitCheck& write_check) {
  const UiDialogAnswer answer = ask_user(request, shell, cancel, run_deadline);
  // Written for a cancelled dialog too, so the engine gets a reply in that case as well.
  write_engine_line(engine_stdin, engine_dialog_reply(request.id, answer), write_check);
}

void deliver_ui_answer(const std::string& id, const UiDialogAnswer& answer) {
  pending_engine_dialogs().answer(id, answer);
}

std::size_t pending_dialog_count() { return pending_engine_dialogs().size(); }

}  // namespace tessa::pi
