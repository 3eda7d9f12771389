// One running copy per user: a second claim hands its folder and arguments over.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "fixtures/temp_dir.h"
#include "platform/single_instance.h"

namespace tessa::platform {
namespace {

TEST(SingleInstance, SecondClaimHandsOverAndTheFirstReadsIt) {
  testing::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {"/first", {}});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->accept_hand_over(), std::nullopt);  // nobody waiting

  // The second claim waits for the running copy's acknowledgement, so serve it from another thread.
  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::claim(dir.path(), {"/work/dir", {"--flag", "a b", "ü"}});
  });
  std::optional<HandOver> got;
  for (int i = 0; i < 200 && !got; ++i) {
    got = first->accept_hand_over();
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(second.get(), nullptr);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->cwd, "/work/dir");
  EXPECT_EQ(got->args, (std::vector<std::string>{"--flag", "a b", "ü"}));
}

TEST(SingleInstance, SocketLeftByAnEndedCopyIsTakenOver) {
  testing::TempDir dir;
  // A socket file nobody listens on any more.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto path = (dir.path() / "instance.sock").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);

  auto claimed = SingleInstance::claim(dir.path(), {"/", {}});
  ASSERT_NE(claimed, nullptr);
  claimed.reset();
  EXPECT_FALSE(std::filesystem::exists(path));  // the running copy removes its socket when it ends
}

TEST(SingleInstance, MalformedHandOverIsDropped) {
  testing::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {"/", {}});
  ASSERT_NE(first, nullptr);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir.path() / "instance.sock").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::write(fd, "{\"cwd\": 5}", 10), 10);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(first->accept_hand_over(), std::nullopt);
  ::close(fd);
}

TEST(SingleInstance, SocketFolderIsPrivate) {
  testing::TempDir dir;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  const auto folder = single_instance_dir();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.parent_path(), dir.path());
}

}  // namespace
}  // namespace tessa::platform
