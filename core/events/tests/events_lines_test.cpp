// The log's two line readers on the tails a crash leaves: a line past the limit is
// passed over without being held or handed out, whether its newline comes or not.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lines.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events {
namespace lines_test {

namespace fs = std::filesystem;

struct Read {
  std::vector<std::string> lines;  // in file order, empty ones aside (every caller passes them over)
  std::uint64_t skipped = 0;
  std::size_t longest = 0;
};

struct Shape {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
  std::uint64_t skipped;
};

class LogLines : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path log = tmp.path() / "events.jsonl";

  Read forward(std::size_t buffer) const {
    Read read;
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto done = detail::for_each_line(fd, fs::file_size(log), buffer, read.skipped, [&](std::string_view line) {
      read.longest = std::max(read.longest, line.size());
      if (!line.empty()) read.lines.emplace_back(line);
      return true;
    });
    ::close(fd);
    EXPECT_TRUE(done) << done.error().text();
    return read;
  }

  Read backward() const {
    Read read;
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto done = detail::for_each_line_backwards(fd, fs::file_size(log), read.skipped, [&](std::string_view line) {
      read.longest = std::max(read.longest, line.size());
      if (!line.empty()) read.lines.emplace_back(line);
      return true;
    });
    ::close(fd);
    EXPECT_TRUE(done) << done.error().text();
    std::reverse(read.lines.begin(), read.lines.end());
    return read;
  }
};

// Through the buffers the readers use (the full read's 8 KiB, the fast read's
// 256 KiB) and one larger than any file here, and from the end in blocks.
TEST_F(LogLines, ALinePastTheLimitIsNeverHeldWithOrWithoutItsNewline) {
  const std::string nul_tail(4 * line_limit, '\0');
  const std::string at_limit(line_limit, 'x');
  const std::string over(line_limit + 1, 'x');
  const Shape shapes[] = {
      {"a tail of NUL bytes with no newline", "a\n" + nul_tail, {"a"}, 1},
      {"a text tail one byte past the limit", "a\n" + over, {"a"}, 1},
      {"a tail of exactly the limit", "a\n" + at_limit, {"a", at_limit}, 0},
      {"a long line ended, then a line", over + "\nb\n", {"b"}, 1},
      {"NUL bytes ended, then a short tail", "a\n" + nul_tail + "\nb", {"a", "b"}, 1},
      {"two long lines, the last without newline", over + "\r\nb\r\n" + nul_tail, {"b"}, 2},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    test_support::write_text(log, shape.bytes);
    std::vector<std::pair<std::string, Read>> reads;
    for (const std::size_t buffer : {std::size_t{8} << 10, std::size_t{256} << 10, std::size_t{8} << 20})
      reads.emplace_back("forward, buffer " + std::to_string(buffer), forward(buffer));
    reads.emplace_back("backward", backward());
    for (const auto& [reader, read] : reads) {
      SCOPED_TRACE(reader);
      EXPECT_LE(read.longest, line_limit);
      EXPECT_EQ(read.lines.size(), shape.lines.size());
      if (read.lines.size() == shape.lines.size()) {
        for (std::size_t i = 0; i < shape.lines.size(); ++i) EXPECT_TRUE(read.lines[i] == shape.lines[i]) << i;
      }
      EXPECT_EQ(read.skipped, shape.skipped);
    }
  }
}

}  // namespace lines_test
}  // namespace orvane::events
