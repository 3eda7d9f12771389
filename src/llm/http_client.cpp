/*
 * Runs one HTTP POST over libcurl's multi interface and lets the caller pull the reply on its own
 * thread. Constructing an exchange sends the request and blocks until the final response headers
 * are in; the body then comes from read in chunks or from read_all in one piece. All of them
 * advance the transfer through Impl::step, which also notices cancellation and stalls. The curl
 * callbacks only record into Impl, and errors are thrown after curl has returned, since an
 * exception must not cross its C frames.
 */
#include "llm/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "util/text.h"

namespace tessa::llm {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait for the socket, and so roughly how late a cancel can be noticed while
// the service is silent.
constexpr std::chrono::milliseconds kPollStep{20};

// Guards the process-wide limits. Each exchange copies them when it is built, so a later change
// does not touch a running transfer.
std::mutex g_timeouts_mutex;
HttpTimeouts g_timeouts;

// Exchanges may be built on several threads, and call_once makes the first of them finish curl's
// global setup before the others go on.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A line break in a value would end the header and start another, so control bytes other than tab
// are refused. Bytes of 128 and above pass.
bool valid_header_value(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// 30000 ms reads "30 s", while 1500 ms stays "1500 ms" so that no fraction is lost.
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{} ms", ms.count());
}

}  // namespace

HttpTimeouts http_timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

void set_http_timeouts(const HttpTimeouts& timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

// The state of one transfer. Curl holds raw pointers to this object, its body and its error
// buffer, so it lives on the heap at a fixed address until the handles are gone.
struct HttpExchange::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  core::CancelFlag cancel;
  std::chrono::milliseconds idle{};

  // Filled by the C callbacks, which never throw.
  std::string pending;           // body bytes not yet handed out
  std::size_t pending_cap = 0;   // 0 = no cap; the write callback refuses more than this
  bool over_cap = false;
  Headers headers;
  bool head_done = false;
  Clock::time_point last_activity;
  curl_off_t uploaded = 0;

  bool finished = false;
  CURLcode result = CURLE_OK;
  std::uint16_t status = 0;

  // Also runs when the constructor throws halfway, hence the null checks. The easy handle leaves
  // the multi handle before either is cleaned up, and the header list goes last because the easy
  // handle refers to it.
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    self->last_activity = Clock::now();
    // The chunk is refused before it is stored, so pending never grows past the cap. The flag lets
    // fail_transport tell this abort from other write errors.
    if (self->pending_cap && self->pending.size() + n > self->pending_cap) {
      self->over_cap = true;
      return 0;  // aborts the transfer
    }
    self->pending.append(data, n);
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    self->last_activity = Clock::now();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      self->headers.clear();  // a new status line (after an interim 1xx reply)
      return n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      // A blank line ends each header block, including that of an interim reply: after a 100 the
      // wait goes on, and the block of the following 200 completes the head.
      if (code >= 200 || code == 0) self->head_done = true;
      return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string value = util::trim(line.substr(colon + 1));
      self->headers.emplace_back(std::string(line.substr(0, colon)), std::move(value));
    }
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Impl*>(user);
    // A large request body still going out counts as activity, not as a stall.
    if (ulnow != self->uploaded) {
      self->uploaded = ulnow;
      self->last_activity = Clock::now();
    }
    // A nonzero result makes curl abort the transfer; fail_transport then reports it as
    // "cancelled" and not as a curl error.
    return (self->cancel && self->cancel->load()) ? 1 : 0;
  }

  void check_cancel() const {
    if (cancel && cancel->load()) throw Error("cancelled");
  }

  // One turn of the transfer: runs curl, waits up to one poll step for the socket.
  void step() {
    check_cancel();
    const std::size_t had = pending.size();
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    // A transfer's result is available only from this queue; the return value of
    // curl_multi_perform does not carry it.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        result = msg->data.result;
      }
    }
    if (finished) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      // A transfer that ended well counts as having its head even if no blank line was seen;
      // otherwise the constructor would keep looping. A failed one is left for the caller to turn
      // into an exception.
      if (result == CURLE_OK) head_done = true;
      status = static_cast<std::uint16_t>(code);
      return;
    }
    if (pending.size() != had) return;  // fresh bytes: hand them out before waiting again
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollStep.count()), nullptr);
    check_cancel();
    // The callbacks refresh last_activity on body bytes, header lines and upload progress, so the
    // limit applies to silence and not to the total length of a transfer.
    if (Clock::now() - last_activity > idle)
      throw HttpFailure(HttpFailure::Kind::Stalled, fmt::format("no data from the service for {}", seconds_text(idle)));
  }

  // The order decides which cause is named: the size cap, then a cancel, then curl's own error.
  // The error buffer is preferred when filled, as it is more specific than the general text for
  // the code.
  [[noreturn]] void fail_transport() const {
    if (over_cap) throw HttpFailure(HttpFailure::Kind::Transport, "reply body exceeds 64 MiB");
    check_cancel();
    std::string text = curl_easy_strerror(result);
    if (errbuf[0]) text = errbuf;
    throw HttpFailure(HttpFailure::Kind::Transport, text);
  }
};

// Returns for any HTTP status, so the caller must check status() itself. It throws only for a
// request that cannot be built, a failed or stalled transfer, or a cancel.
HttpExchange::HttpExchange(const HttpRequest& request, core::CancelFlag cancel) : impl_(std::make_unique<Impl>()) {
  global_init();
  Impl& d = *impl_;
  d.cancel = std::move(cancel);
  const HttpTimeouts limits = http_timeouts();
  d.idle = request.streamed ? limits.stream_idle : limits.reply_idle;

  // Parsing the URL first reports a malformed one as a Build failure, before any transfer is
  // started.
  CURLU* url = curl_url();
  const CURLUcode url_rc = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0);
  curl_url_cleanup(url);
  if (url_rc != CURLUE_OK)
    throw HttpFailure(HttpFailure::Kind::Build, fmt::format("invalid URL: {}", curl_url_strerror(url_rc)));
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_value(value))
      throw HttpFailure(HttpFailure::Kind::Build, fmt::format("invalid value for header {}", name));
    // Curl takes "Name;" as a header with an empty value, whereas "Name:" with nothing after it
    // would remove the header.
    d.header_list = curl_slist_append(d.header_list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" pause before large bodies.
  d.header_list = curl_slist_append(d.header_list, "Expect:");

  d.multi = curl_multi_init();
  d.easy = curl_easy_init();
  if (!d.multi || !d.easy) throw HttpFailure(HttpFailure::Kind::Build, "the HTTP client could not be created");
  // Curl does not copy POSTFIELDS, so the body is kept in Impl for the whole transfer and must not
  // change once the option is set.
  d.body = request.body;
  CURL* e = d.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, d.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, d.header_list);
  // A redirect comes back as its 3xx status, so the request's headers, keys included, go only to
  // the host in the given URL.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Keeps a proxy's CONNECT reply out of on_header, where its blank line could pass for the end of
  // the real head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d.errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  // Curl calls the progress callback only when this is off; without it neither uploads nor cancels
  // would be noticed there.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &d);
  curl_multi_add_handle(d.multi, e);

  // The idle clock starts before connecting, so a connect that outlasts the idle limit also ends
  // as a stall.
  d.last_activity = Clock::now();
  while (!d.head_done) {
    d.step();
    if (d.finished && d.result != CURLE_OK) d.fail_transport();
  }
  // Step sets the status only when the transfer finishes, but callers need it while the body is
  // still arriving.
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  d.status = static_cast<std::uint16_t>(code);
}

HttpExchange::~HttpExchange() = default;

std::uint16_t HttpExchange::status() const { return impl_->status; }
const Headers& HttpExchange::headers() const { return impl_->headers; }

// Blocks until there are bytes, which are added to whatever out holds, and returns false at the
// clean end. Bytes received before a failure are handed out first; the next call throws.
bool HttpExchange::read(std::string& out) {
  Impl& d = *impl_;
  for (;;) {
    if (!d.pending.empty()) {
      if (out.empty()) {
        out.swap(d.pending);
      } else {
        out += d.pending;
        d.pending.clear();
      }
      return true;
    }
    if (d.finished) {
      if (d.result != CURLE_OK) d.fail_transport();
      return false;
    }
    d.step();
  }
}

std::string HttpExchange::read_all(std::size_t limit) {
  Impl& d = *impl_;
  d.pending_cap = limit;
  // Body bytes can arrive along with the head, before the cap was set, so on_write has not checked
  // them.
  if (d.pending.size() > limit) {
    d.over_cap = true;
    d.fail_transport();
  }
  while (!d.finished) d.step();
  if (d.result != CURLE_OK) d.fail_transport();
  // Holds only what read has not already handed out, and leaves the buffer spent, so this is the
  // last call for the body.
  return std::move(d.pending);
}

}  // namespace tessa::llm
