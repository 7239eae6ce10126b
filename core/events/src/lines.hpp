// The event log's two line readers, forward through a buffer and backward in blocks:
// each hands out the lines of a file's first bytes and passes over every line longer
// than `line_limit` without holding it (a crash can leave a tail of NUL bytes with no
// newline, hundreds of megabytes long), counting it in `skipped`.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/events/log.hpp"

namespace orvane::events::detail {

inline constexpr std::size_t scan_block = 64u << 10;

// The `length` bytes at `offset`: a file that ends before them is an error.
inline std::expected<std::string, IoError> pread_exact(int fd, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// Calls `on_line` with each line of the file's first `size` bytes from where it stands
// (newline and a carriage return before it removed), read through a buffer of
// `buffer_size` bytes, until it returns false: base::text::lines' lines, without holding
// the whole log in memory. A line longer than `line_limit` is passed over to its newline,
// never held, and counted in `skipped`. What is appended meanwhile waits for the next read.
template <class OnLine>
std::expected<void, IoError> for_each_line(int fd, std::uint64_t size, std::size_t buffer_size, std::uint64_t& skipped,
                                           OnLine&& on_line) {
  const auto give = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return on_line(line);
  };
  std::string pending;  // the start of a line whose newline has not come yet
  bool skipping = false;  // inside a line too long to keep
  std::vector<char> buffer(buffer_size);
  for (std::uint64_t left = size; left > 0;) {
    const ssize_t n = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    left -= static_cast<std::uint64_t>(n);
    for (std::string_view chunk(buffer.data(), static_cast<std::size_t>(n)); !chunk.empty();) {
      const std::size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        if (skipping) break;
        if (pending.size() + chunk.size() > line_limit) {
          pending.clear();
          skipping = true;
          ++skipped;
        } else {
          pending.append(chunk);
        }
        break;
      }
      const std::string_view end = chunk.substr(0, newline);
      chunk.remove_prefix(newline + 1);
      if (std::exchange(skipping, false)) continue;  // the last of a line too long
      if (pending.size() + end.size() > line_limit) {
        pending.clear();
        ++skipped;
        continue;
      }
      bool more = true;
      if (pending.empty()) {
        more = give(end);
      } else {
        pending.append(end);
        more = give(pending);
        pending.clear();
      }
      if (!more) return {};
    }
  }
  if (!skipping && !pending.empty()) give(pending);
  return {};
}

// The same lines from the last to the first, read backwards in blocks: only the end of
// the file is read when only its end is wanted. A line reaching past its block is read
// again whole once its start is found, as the latest-seq scan does; one longer than
// `line_limit` is never read, only counted in `skipped`.
template <class OnLine>
std::expected<void, IoError> for_each_line_backwards(int fd, std::uint64_t size, std::uint64_t& skipped,
                                                     OnLine&& on_line) {
  auto give = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return on_line(line);
  };
  // The line from `line_start` to `line_end`, from the block when it lies in it.
  const auto line_at = [&](std::uint64_t line_start, std::uint64_t line_end, std::string_view block,
                           std::uint64_t block_start) -> std::expected<bool, IoError> {
    if (line_end - line_start > line_limit) {
      ++skipped;
      return true;
    }
    if (line_end <= block_start + block.size())
      return give(block.substr(static_cast<std::size_t>(line_start - block_start),
                               static_cast<std::size_t>(line_end - line_start)));
    auto line = pread_exact(fd, line_start, static_cast<std::size_t>(line_end - line_start));
    if (!line) return std::unexpected(line.error());
    return give(*line);
  };
  std::uint64_t line_end = size;
  for (std::uint64_t block_end = size; block_end > 0;) {
    const std::uint64_t start = block_end > scan_block ? block_end - scan_block : 0;
    auto block = pread_exact(fd, start, static_cast<std::size_t>(block_end - start));
    if (!block) return std::unexpected(block.error());
    for (std::size_t at = block->size(); at > 0;) {
      const std::size_t newline = block->rfind('\n', at - 1);
      if (newline == std::string::npos) break;
      auto more = line_at(start + newline + 1, line_end, *block, start);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      line_end = start + newline;
      at = newline;
    }
    block_end = start;
  }
  auto first = line_at(0, line_end, {}, 0);
  if (!first) return std::unexpected(first.error());
  return {};
}

}  // namespace orvane::events::detail
