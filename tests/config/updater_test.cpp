// The updater against a real loopback HTTPS feed (a throw-away certificate that only these tests trust)
// with packages signed by the real minisign program: what a check offers, what an install replaces, and
// that every failure leaves the installed program as it was.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <tuple>
#include <cstdlib>
#include <memory>

#include "app/dispatcher.h"
#include "core/settings.h"
#include "config/semver.h"
#include "config/update_commands.h"
#include "config/updater.h"
#include "platform/headless_shell.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "platform/process.h"
#include "util/error.h"

namespace tessa::config {
namespace {

namespace fs = std::filesystem;
using tessa::testing::put;
using tessa::testing::slurp;
using tessa::testing::TempDir;

// Runs a shell command silently and throws if it fails. The braces make the redirection cover the
// whole command, and set -e ends it at the first failing step. Callers put paths in single quotes,
// so a path with a quote in it would break the command.
void sh(const std::string& command) {
  const int rc = std::system(("{ set -e; " + command + "; } >/dev/null 2>&1").c_str());
  if (rc != 0) throw std::runtime_error("failed: " + command);
}

// Encodes a whole file, comment lines included, which is the form in which the updater takes keys
// and signatures. -w0 keeps the text on one line.
std::string base64_of(const fs::path& file) {
  const auto out = file.string() + ".b64";
  sh("base64 -w0 '" + file.string() + "' > '" + out + "'");
  auto text = slurp(out);
  fs::remove(out);
  return text;
}

// A feed server (tests/fixtures/feed_server.mjs) serving `root` over https, or over http when no
// certificate is given.
class FeedServer {
 public:
  // Starts the server and then waits for its first line of output, a JSON object with the port, so
  // a constructed FeedServer is ready to be asked for its address.
  FeedServer(const fs::path& root, const fs::path& cert, const fs::path& key)
      : child_(platform::ChildProcess::spawn({.program = "node", .args = arguments(root, cert, key)})) {
    const int fd = child_.take_stdout();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      // Polling in steps of 100 ms lets the loop notice its 20-second deadline even when the
      // server prints nothing.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const auto n = ::read(fd, buf, sizeof buf);
      // End of output means the server has quit. Without a complete line the parse below normally
      // throws, and the fixture fails there instead of in a later test.
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    port_ = json::parse(line.substr(0, line.find('\n'))).at("port").get<int>();
  }
  int port() const { return port_; }

 private:
  // Static, because it runs in the initialiser of child_, before the object is complete.
  static std::vector<std::string> arguments(const fs::path& root, const fs::path& cert, const fs::path& key) {
    std::vector<std::string> args = {std::string(TESSA_SOURCE_DIR) + "/tests/fixtures/feed_server.mjs", "--root",
                                     root.string()};
    if (cert.empty()) {
      args.push_back("--plain");
    } else {
      args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
    }
    return args;
  }

  platform::ChildProcess child_;
  int port_ = 0;
};

// What the tests share: a certificate for 127.0.0.1, two minisign keys, the feed servers, and packages.
struct Bench {
  // Declared first, so it is built before www, which needs its path, and destroyed last, after the
  // servers that serve from it.
  TempDir dir;
  fs::path www = dir / "www";
  std::unique_ptr<FeedServer> https;
  std::unique_ptr<FeedServer> http;
  std::string trusted_key;  // base64 of the trusted public-key file
  // Shared by packages and feeds, so a name does not repeat within a run: pkg1.tar.gz may be
  // followed by feed2.json. Tests share www and would otherwise overwrite one another's files.
  int serial = 0;

  Bench() {
    fs::create_directories(www);
    sh("cd '" + dir.path().string() +
       "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out cert.pem "
       "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    for (const char* name : {"trusted", "other"}) {
      // -W makes keys without a password, so that signing does not stop to ask for one.
      sh("cd '" + dir.path().string() + "' && minisign -G -W -p " + name + ".pub -s " + name + ".key");
    }
    trusted_key = base64_of(dir / "trusted.pub");
    // Both servers serve the same folder, so a file put there can be fetched over either scheme
    // under the same path. The certificate and key must exist by now.
    https = std::make_unique<FeedServer>(www, dir / "cert.pem", dir / "key.pem");
    http = std::make_unique<FeedServer>(www, fs::path(), fs::path());
  }

  std::string base(bool secure = true) const {
    return (secure ? "https" : "http") + std::string("://127.0.0.1:") +
           std::to_string(secure ? https->port() : http->port());
  }

  // A package (the program's archive) holding `content` at `member`; its file name under www.
  std::string package(const std::string& content, const std::string& member = "tessarivolta/tessarivolta") {
    const auto name = "pkg" + std::to_string(++serial) + ".tar.gz";
    // A stage folder for each package keeps files of earlier packages out of the archive.
    const auto stage = dir / ("stage" + std::to_string(serial));
    fs::create_directories((stage / member).parent_path());
    put(stage / member, content);
    // Packs the member's top folder: for "tessarivolta/README" that is "tessarivolta", so the
    // archive keeps the folder level the member was given.
    sh("tar -czf '" + (www / name).string() + "' -C '" + stage.string() + "' " + member.substr(0, member.find('/')));
    return name;
  }

  // The signature file of `file` (under www) by `key`, and its base64 text.
  fs::path signature_file(const std::string& file, const std::string& key) const {
    // The key's name is part of the file name, so signatures of one package by both keys can exist
    // side by side, as in pkg1.tar.gz.other.minisig.
    return dir / (file + "." + key + ".minisig");
  }
  std::string sign(const std::string& file, const std::string& key) {
    const auto sig = signature_file(file, key);
    // The text after -t is the trusted comment, which minisign signs too. A test below looks for
    // this exact text to alter it.
    sh("minisign -S -s '" + (dir / (key + ".key")).string() + "' -m '" + (www / file).string() + "' -x '" +
       sig.string() + "' -t 'tessarivolta test package'");
    return base64_of(sig);
  }

  // A feed document under www; its address.
  std::string feed(const json& document) {
    const auto name = "feed" + std::to_string(++serial) + ".json";
    put(www / name, document.dump());
    // The address is always the https one; tests that want plain http build theirs from
    // base(false).
    return base() + "/" + name;
  }
};

class Updater : public ::testing::Test {
 protected:
  // The certificate, keys and servers are made once for the suite. Tests must therefore not change
  // them, and each makes its own packages, feeds and installed program.
  static void SetUpTestSuite() { bench = new Bench(); }
  static void TearDownTestSuite() {
    delete bench;
    bench = nullptr;
  }

  // A working configuration that tests then alter in one respect. The server's self-signed
  // certificate doubles as the trusted authority, and kind "tarball" leads to the target name
  // "linux-x86_64-tarball". program is not set here, so a test that installs must set it.
  static UpdaterSettings settings(const std::string& endpoint) {
    UpdaterSettings s;
    s.endpoint = endpoint;
    s.public_key = bench->trusted_key;
    s.ca_file = (bench->dir / "cert.pem").string();
    s.kind = "tarball";
    s.current_version = "0.1.21";
    return s;
  }

  static inline Bench* bench = nullptr;
};

// A check reads the feed but does not fetch the package, so the address need not exist and the
// signature is not verified at that stage.
json package_entry(const std::string& url) { return {{"url", url}, {"signature", "c2ln"}}; }

TEST(SemVer, ComparesByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 0.1.9 is below 0.1.10 and beta.2 below beta.11. A pre-release
  // is below its release, a numeric part is below a word, and the shorter of two otherwise equal
  // lists is lower. A leading v and build data do not count.
  for (const auto& c : std::vector<Case>{
           {"0.1.21", "0.1.21", 0},
           {"0.1.22", "0.1.21", 1},
           {"0.1.9", "0.1.10", -1},
           {"1.0.0", "0.99.99", 1},
           {"v0.2.0", "0.2.0", 0},
           {"0.2.0-beta.2", "0.2.0", -1},
           {"0.2.0-beta.11", "0.2.0-beta.2", 1},
           {"0.2.0-alpha", "0.2.0-alpha.1", -1},
           {"0.2.0-1", "0.2.0-alpha", -1},
           {"0.2.0+build.7", "0.2.0", 0},
       }) {
    const auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compare_semver(*a, *b);
    // compare_semver promises just a sign here, so any positive result is reduced to 1 and any
    // negative one to -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // Too few or too many parts, a leading zero in a number (also in a pre-release part), a letter
  // for a number and an empty pre-release are all refused.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// What a check finds for feeds of every shape, fetched from the loopback HTTPS server.
TEST_F(Updater, CheckOffersOnlyANewerVersionForThisTarget) {
  const auto pkg = bench->base() + "/some.tar.gz";
  struct Case {
    const char* name;
    json feed;
    std::string offered;  // the version offered; empty: none
    std::string target;   // the target chosen, or the error's text when nothing is offered
  };
  // In "specific target first" the two addresses differ by "?plain", so taking the wrong entry
  // also shows in the url. In the last case platforms is empty as well, yet the error is about the
  // version, which shows that the version is examined first.
  const std::vector<Case> cases = {
      {"equal version", {{"version", "0.1.21"}, {"platforms", {{"linux-x86_64", package_entry(pkg)}}}}, "", ""},
      {"older version", {{"version", "0.1.3"}, {"platforms", {{"linux-x86_64", package_entry(pkg)}}}}, "", ""},
      {"newer, with notes",
       {{"version", "0.2.0"},
        {"notes", "- faster"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64", package_entry(pkg)}}}},
       "0.2.0",
       "linux-x86_64"},
      {"name for version",
       {{"name", "v0.1.22"}, {"platforms", {{"linux-x86_64", package_entry(pkg)}}}},
       "v0.1.22",
       "linux-x86_64"},
      {"specific target first",
       {{"version", "0.2.0"},
        {"platforms",
         {{"linux-x86_64", package_entry(pkg + "?plain")}, {"linux-x86_64-tarball", package_entry(pkg)}}}},
       "0.2.0",
       "linux-x86_64-tarball"},
      {"single package at the top", {{"version", "0.2.0"}, {"url", pkg}, {"signature", "c2ln"}}, "0.2.0",
       "linux-x86_64"},
      {"missing target",
       {{"version", "0.2.0"},
        {"platforms", {{"windows-x86_64", package_entry(pkg)}, {"linux-aarch64", package_entry(pkg)}}}},
       "",
       "the update feed has no package for linux-x86_64-tarball or linux-x86_64"},
      {"package over plain http",
       {{"version", "0.2.0"},
        {"platforms", {{"linux-x86_64", package_entry(bench->base(false) + "/some.tar.gz")}}}},
       "",
       "the update package is not served over https"},
      {"version that does not parse",
       {{"version", "latest"}, {"platforms", json::object()}},
       "",
       "the update feed's version does not parse: latest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = settings(bench->feed(c.feed));
    // No offer together with a target text marks a case that must throw; with both empty, the
    // check must return nothing without an error.
    if (c.offered.empty() && !c.target.empty()) {
      try {
        check_for_update(s);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.target), std::string::npos) << e.what();
      }
      continue;
    }
    const auto offer = check_for_update(s);
    if (c.offered.empty()) {
      EXPECT_FALSE(offer);
      continue;
    }
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, c.offered);
    EXPECT_EQ(offer->current_version, "0.1.21");
    EXPECT_EQ(offer->target, c.target);
    EXPECT_EQ(offer->url, pkg);
  }
  // Index 2 is the "newer, with notes" case. Inserting a case before it would shift this.
  const auto offer = check_for_update(settings(bench->feed(cases[2].feed)));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->notes, "- faster");
  EXPECT_EQ(offer->pub_date, "2026-12-01T10:00:00Z");
}

TEST_F(Updater, CheckRefusesAFeedItCannotTrust) {
  // The feed announces a newer version, so when a check below fails or finds nothing, the cause is
  // the connection or the configuration and not the version.
  const json newer = {{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", package_entry(bench->base() + "/x")}}}};
  const auto endpoint = bench->feed(newer);
  // Takes "/feedN.json" from the https address, to ask the http server for the very same file.
  const auto path = endpoint.substr(endpoint.rfind('/'));

  struct Case {
    const char* name;
    UpdaterSettings settings;
  };
  auto plain = settings(bench->base(false) + path);
  auto untrusted = settings(endpoint);
  untrusted.ca_file = (bench->dir / "other.pub").string();  // not this server's certificate
  for (const auto& c : {Case{"a feed over plain http", plain}, Case{"a certificate not trusted", untrusted}}) {
    try {
      check_for_update(c.settings);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("could not fetch the update feed: "), std::string::npos) << e.what();
    }
  }

  // A missing address or key means that updating is not set up: the check returns no offer and
  // does not throw. The last check uses the same feed with complete settings and must succeed,
  // which proves that the feed itself was good.
  EXPECT_FALSE(check_for_update(settings(""))) << "no feed configured";
  auto no_key = settings(endpoint);
  no_key.public_key.clear();
  EXPECT_FALSE(check_for_update(no_key)) << "no key configured";
  EXPECT_TRUE(check_for_update(settings(endpoint)));
}

// An installed program in a folder of its own.
struct Installed {
  // The folder holds the program and nothing else, so a temporary file that an install leaves
  // behind shows up in folder().
  TempDir dir;
  fs::path program = dir / "tessarivolta";
  Installed() {
    put(program, "old program\n");
    fs::permissions(program, fs::perms(0755));
  }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

// Builds an offer by hand, without a check, so that an install can be tried with an address or
// signature a feed would not give.
UpdateOffer offer_for(const std::string& url, const std::string& signature) {
  UpdateOffer offer;
  offer.version = "0.2.0";
  offer.current_version = "0.1.21";
  offer.target = "linux-x86_64";
  offer.url = url;
  offer.signature = signature;
  return offer;
}

TEST_F(Updater, InstallReplacesTheProgramWithTheSignedOne) {
  Installed installed;
  std::string program(300 * 1024, 'n');
  // Varies the content, so that a block lost, repeated or out of place while unpacking shows in
  // the comparison: position 0 holds 'a', 7 holds 'h' and 14 holds 'o'.
  for (std::size_t i = 0; i < program.size(); i += 7) program[i] = static_cast<char>('a' + i % 26);
  const auto pkg = bench->package(program);
  // An install works from the offer and needs no feed address.
  auto s = settings("");
  s.program = installed.program;

  // Every call is recorded, not just the last length, so that a second Started would be noticed.
  std::vector<std::optional<std::uint64_t>> started;
  std::uint64_t downloaded = 0;
  int finished = 0;
  DownloadEvents events;
  events.started = [&](std::optional<std::uint64_t> length) { started.push_back(length); };
  events.progress = [&](std::uint64_t chunk) {
    EXPECT_EQ(started.size(), 1u) << "progress before Started";
    EXPECT_EQ(finished, 0) << "progress after Finished";
    downloaded += chunk;
  };
  events.finished = [&] { ++finished; };
  download_and_install(s, offer_for(bench->base() + "/" + pkg, bench->sign(pkg, "trusted")), events);

  EXPECT_EQ(slurp(installed.program), program);
  EXPECT_EQ(fs::status(installed.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The events count the bytes of the compressed archive as downloaded, not those of the unpacked
  // program.
  const auto size = fs::file_size(bench->www / pkg);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], size);
  EXPECT_EQ(downloaded, size);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(installed.folder(), std::vector<std::string>{"tessarivolta"}) << "no temporary file is left";
}

TEST_F(Updater, AFailedInstallChangesNothing) {
  const auto good = bench->package("new program\n");
  const auto changed = bench->package("new program, changed\n");
  // A properly signed archive whose one file is not the program, so the install gets past the
  // signature and fails on the content.
  const auto empty = bench->package("readme\n", "tessarivolta/README");
  const auto good_sig = bench->sign(good, "trusted");
  // The same signature with another trusted comment.
  auto text = slurp(bench->signature_file(good, "trusted"));
  // Four letters replace four, so the file's layout stays valid. The signature of the package
  // still matches; what fails is minisign's second signature, which covers the trusted comment.
  text.replace(text.find("tessarivolta test package"), 4, "TESS");
  put(bench->dir / "tampered.minisig", text);
  const auto tampered_sig = base64_of(bench->dir / "tampered.minisig");

  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    std::string error;
  };
  // Each case breaks one step of an install: fetching, receiving the whole body, reading the
  // signature, matching key, package and comment, or finding the program. The "/cut/" path makes
  // the server end the body early.
  const std::vector<Case> cases = {
      {"signed with another key", "/" + good, bench->sign(good, "other"),
       "the update package is signed with another key"},
      {"changed package", "/" + changed, good_sig, "the update package does not match its signature"},
      {"download cut short", "/cut/" + good, good_sig, "the update package was cut short"},
      {"trusted comment changed", "/" + good, tampered_sig, "the update signature's trusted comment does not verify"},
      {"no program in the package", "/" + empty, bench->sign(empty, "trusted"), "the update package holds no program"},
      {"missing package", "/nothing.tar.gz", good_sig, "could not fetch the update package: the server answered 404"},
      {"signature that is no signature", "/" + good, "bm90IGEgc2lnbmF0dXJl", "is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed;
    auto s = settings("");
    s.program = installed.program;
    try {
      // The empty events argument is allowed: an install runs without callbacks.
      download_and_install(s, offer_for(bench->base() + c.path, c.signature), {});
      ADD_FAILURE() << "installed";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(installed.program), "old program\n");
    EXPECT_EQ(installed.folder(), std::vector<std::string>{"tessarivolta"});
  }
}

// The page's two shell keys: the check answers the update with the id the install names it by, and the
// install's progress goes to the page's channel.
TEST_F(Updater, ThePageReachesTheUpdaterThroughItsShellKeys) {
  Installed installed;
  const auto pkg = bench->package("new program\n");
  const json entry = {{"url", bench->base() + "/" + pkg}, {"signature", bench->sign(pkg, "trusted")}};
  auto s = settings(bench->feed({{"version", "0.2.0"}, {"notes", "- one"}, {"platforms", {{"linux-x86_64", entry}}}}));
  s.program = installed.program;
  platform::HeadlessShell shell;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
  shell.set_sink([&](std::string_view event, const ordered_json& payload) {
    // The sink may be called from another thread than the one that reads the events, so both sides
    // take the mutex.
    std::lock_guard lock(mutex);
    // Parsing again turns the ordered payload into plain json, whose comparison does not depend on
    // the order of keys.
    events.emplace_back(std::string(event), json::parse(payload.dump()));
  });
  app::Dispatcher dispatcher{std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt), shell};
  register_update_commands(dispatcher, [s] { return s; });

  const auto [found_ok, found] = dispatcher.call("plugin:updater|check", json::object());
  ASSERT_TRUE(found_ok) << found.dump();
  EXPECT_EQ(found["version"], "0.2.0");
  EXPECT_EQ(found["currentVersion"], "0.1.21");
  EXPECT_EQ(found["body"], "- one");

  // An id that no check has handed out is refused with an answer for the page, and the installed
  // program is left for the real install that follows.
  const auto [unknown_ok, unknown] =
      dispatcher.call("plugin:updater|download_and_install", {{"rid", 999}, {"onEvent", 7}});
  EXPECT_FALSE(unknown_ok);
  EXPECT_EQ(unknown, "the update is no longer available: check again");

  const auto [ok, answer] =
      dispatcher.call("plugin:updater|download_and_install", {{"rid", found["rid"]}, {"onEvent", 7}});
  ASSERT_TRUE(ok) << answer.dump();
  EXPECT_EQ(slurp(installed.program), "new program\n");
  std::lock_guard lock(mutex);
  // Started, at least one Progress and Finished. The first and last are checked by position, and
  // everything between them must be Progress.
  ASSERT_GE(events.size(), 3u);
  const auto size = fs::file_size(bench->www / pkg);
  EXPECT_EQ(events.front().second, (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back().second, (json{{"event", "Finished"}}));
  std::uint64_t downloaded = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].second["event"], "Progress");
    downloaded += events[i].second["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(downloaded, size);
  // The number the page passed as onEvent selects the channel: 7 gives the event name "channel:7".
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "channel:7");
}

// A download that trickles ends by its deadline or when the page cancels it; a package that announces
// more than the cap is refused before its body is read. The "already being installed" lock is let go
// after each, and the feed has a deadline of its own.
TEST_F(Updater, ASlowOrOversizedDownloadEndsAndLetsGoOfTheInstall) {
  Installed installed;
  const auto pkg = bench->package("new program\n");
  const auto sig = bench->sign(pkg, "trusted");
  auto feed_for = [&](const std::string& path) {
    const json entry = {{"url", bench->base() + path}, {"signature", sig}};
    return bench->feed({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", entry}}}});
  };
  // Held by pointer because the command handlers ask for the settings through a callback: a
  // deadline or feed address changed here takes effect without registering again.
  auto current = std::make_shared<UpdaterSettings>(settings(""));
  current->program = installed.program;
  platform::HeadlessShell shell;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> events;
  shell.set_sink([&](std::string_view, const ordered_json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(payload.value("event", ""));
    arrived.notify_all();
  });
  app::Dispatcher dispatcher{std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt), shell};
  register_update_commands(dispatcher, [current] { return *current; });
  // Points the settings at a new feed for the path, runs the check and returns the id that an
  // install needs. A failed check yields 0.
  auto offer_of = [&](const std::string& path) {
    current->endpoint = feed_for(path);
    const auto [ok, found] = dispatcher.call("plugin:updater|check", json::object());
    EXPECT_TRUE(ok) << found.dump();
    return found.value("rid", 0u);
  };
  // Times the call as well as returning its answer, since several cases must end early and not
  // merely fail.
  auto install = [&](std::uint32_t rid) {
    const auto start = std::chrono::steady_clock::now();
    auto [ok, answer] = dispatcher.call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", 1}});
    return std::tuple{ok, answer, std::chrono::steady_clock::now() - start};
  };
  using std::chrono::seconds;

  // The trickling download would take longer than 1.5 seconds. The bound of 10 seconds below
  // leaves room for a slow machine.
  current->download_deadline = std::chrono::milliseconds(1500);
  {
    const auto [ok, answer, took] = install(offer_of("/trickle/" + pkg));
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "could not fetch the update package: it did not arrive within 1.5 seconds");
    EXPECT_LT(took, seconds(10));
  }

  // With five minutes allowed, the deadline cannot be what ends the next download within the 10
  // seconds it is given; the cancel has to.
  current->download_deadline = std::chrono::minutes(5);
  {
    const auto rid = offer_of("/trickle/" + pkg);
    // An install blocks its caller until it ends, so it needs a thread of its own while this one
    // tries a second install and then cancels.
    auto running = std::async(std::launch::async, [&] { return install(rid); });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(arrived.wait_for(lock, seconds(20), [&] { return !events.empty() && events.back() == "Started"; }));
    }
    // The id is valid, so the refusal comes from the install already running and not from an
    // unknown update.
    const auto [busy_ok, busy, busy_took] = install(rid);
    EXPECT_FALSE(busy_ok);
    EXPECT_EQ(busy, "an update is already being installed");
    EXPECT_TRUE(dispatcher.call("plugin:updater|cancel", json::object()).first);
    ASSERT_EQ(running.wait_for(seconds(10)), std::future_status::ready) << "the cancel was not seen";
    const auto [ok, answer, took] = running.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "the update download was cancelled");
  }

  {
    const auto rid = offer_of("/oversized/" + pkg);
    {
      std::lock_guard lock(mutex);
      // Events from the earlier downloads are dropped, so that the list shows what the oversized
      // one sends. It must send nothing, not even Started.
      events.clear();
    }
    const auto [ok, answer, took] = install(rid);
    EXPECT_FALSE(ok);
    // The cap is 512 MiB, 512 * 1024 * 1024 bytes. The quick end shows that the announced length
    // was enough to refuse it.
    EXPECT_EQ(answer, "could not fetch the update package: it is larger than 536870912 bytes");
    EXPECT_LT(took, seconds(2));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(events.empty()) << "nothing of the body was read";
  }
  EXPECT_EQ(slurp(installed.program), "old program\n");

  // A cancel left over from before does not end the next install, which goes through.
  EXPECT_TRUE(dispatcher.call("plugin:updater|cancel", json::object()).first);
  {
    // Success here also shows that the failed, cancelled and refused installs before it have all
    // released the lock.
    const auto [ok, answer, took] = install(offer_of("/" + pkg));
    EXPECT_TRUE(ok) << answer.dump();
    EXPECT_EQ(slurp(installed.program), "new program\n");
  }

  // Writes a good feed, takes its file name from the address and asks for it below "/trickle/", so
  // the feed itself arrives slowly instead of the package.
  auto slow_feed = settings(bench->base() + "/trickle/" + fs::path(feed_for("/" + pkg)).filename().string());
  slow_feed.feed_deadline = std::chrono::milliseconds(1500);
  try {
    check_for_update(slow_feed);
    ADD_FAILURE() << "the slow feed was read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "could not fetch the update feed: it did not arrive within 1.5 seconds");
  }
}

// A folder the user cannot write is refused before anything is downloaded. The attempt runs as an
// unprivileged user when the tests run as root, for whom every folder is writable.
TEST_F(Updater, AFolderThatCannotBeWrittenIsRefused) {
  Installed installed;
  // Everyone may read and enter the folder but not write to it. The program file keeps its own
  // mode, so it is the folder that stops the install.
  fs::permissions(installed.dir.path(), fs::perms(0555));
  const auto pkg = bench->package("new program\n");
  auto s = settings("");
  s.program = installed.program;
  // The package and signature are made before the fork, while the process still has the rights to
  // write in the shared folder.
  const auto offer = offer_for(bench->base() + "/" + pkg, bench->sign(pkg, "trusted"));

  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // Giving up root cannot be undone, so a child process does it and the test process keeps its
  // rights for the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipefd[0]);
    // Groups go first and the user id last: once the process is no longer root it may not change
    // its groups. Exit code 2 tells the parent that this step failed, apart from any result of the
    // install.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(2);
    }
    // Sent to the parent if nothing is thrown, so an install that wrongly succeeds shows up as a
    // plain text mismatch.
    std::string message = "installed";
    try {
      download_and_install(s, offer, {});
    } catch (const std::exception& e) {
      message = e.what();
    }
    (void)!::write(pipefd[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string message;
  char buf[512];
  // Reads until the child's end closes. The parent must have closed its own write end before this,
  // or the loop would wait forever.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked before the message, because a child that could not change its user never tried the
  // install and sent nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop its privileges";
  EXPECT_EQ(message, "could not install the update: the folder " + installed.dir.path().string() +
                         " cannot be written: Permission denied (os error 13)");
  EXPECT_EQ(slurp(installed.program), "old program\n");
}

}  // namespace
}  // namespace tessa::config
