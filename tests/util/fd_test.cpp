#include "util/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>

#include "fixtures/temp_dir.h"
#include "util/atomic_file.h"

namespace tessa::util {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

TEST(Fd, ClosesExactlyOnceWhateverOwnsIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int read_end = ends[0];
  Fd write_end(ends[1]);
  {
    Fd first(read_end);
    Fd second(std::move(first));
    EXPECT_FALSE(first);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(read_end));  // the moved-from owners closed nothing
    EXPECT_EQ(third.get(), read_end);
  }
  EXPECT_FALSE(is_open(read_end));
  EXPECT_TRUE(is_open(write_end.get()));

  const int kept = write_end.release();
  write_end.reset();  // owns nothing any more: closes nothing
  EXPECT_TRUE(is_open(kept));
  write_end.reset(kept);
  EXPECT_EQ(write_end.close(), 0);
  EXPECT_FALSE(is_open(kept));
  EXPECT_EQ(write_end.close(), 0);  // a second close is a no-op, not a close of a reused number
}

TEST(Fd, WriteAllReportsTheFailingWrite) {
  testing::TempDir dir;
  write_file_atomic(dir / "f", "x");
  Fd read_only(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  errno = 0;
  EXPECT_FALSE(write_all(read_only.get(), "data"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(write_all(read_only.get(), ""));  // nothing to write: no write at all
}

// The copy goes through the kernel between two files and through a buffer into a pipe; both
// start at the source's offset and copy more than one buffer's worth.
TEST(Fd, CopiesTheRestOfAFileIntoAFileOrAPipe) {
  testing::TempDir dir;
  const std::string bytes = pattern_bytes(300 * 1024 + 17);
  write_file_atomic(dir / "source", bytes);
  constexpr off_t kSkip = 1000;
  const std::string expected = bytes.substr(kSkip);

  Fd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::lseek(source.get(), kSkip, SEEK_SET), kSkip);
  Fd target(::open((dir / "target").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(copy_fd(source.get(), target.get()));
  ASSERT_EQ(target.close(), 0);
  EXPECT_EQ(read_file(dir / "target"), expected);

  ASSERT_EQ(::lseek(source.get(), kSkip, SEEK_SET), kSkip);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd read_end(ends[0]), write_end(ends[1]);
  auto received = std::async(std::launch::async, [&] {
    std::string out;
    read_up_to(read_end.get(), expected.size() + 1, out);
    return out;
  });
  EXPECT_TRUE(copy_fd(source.get(), write_end.get()));
  write_end.reset();
  EXPECT_EQ(received.get(), expected);
}

}  // namespace
}  // namespace tessa::util
