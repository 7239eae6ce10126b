#include "patient_rewrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"

namespace orvane::pipeline {

namespace {

constexpr auto retry_pause = std::chrono::milliseconds(50);

// Whether the note still holds exactly `expected`, read without following a link and
// never past one byte more than that.
bool still_holds(const std::filesystem::path& path, std::string_view expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[65536];
  bool ok = true;
  while (text.size() <= expected.size()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && text == expected;
}

bool is_changed(const MarkdownError& error) {
  return std::holds_alternative<MarkdownError::ConcurrentModification>(error.value);
}

}  // namespace

std::expected<note::markdown::WriteResult, MarkdownError> rewrite_note_waiting(const std::filesystem::path& path,
                                                                         const note::markdown::RenderInput& input,
                                                                         std::string_view expected,
                                                                         std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto lock = note::MeetingMutation::lock(path, false);
    if (lock) {
      if (!lock->target()) return std::unexpected(MarkdownError(IoError::from_errno(ENOENT)));
      return note::markdown::rewrite_artifact_guarded(path, input, expected, &*lock);
    }
    if (!is_changed(lock.error())) return std::unexpected(lock.error());
    if (!still_holds(path, expected) || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(lock.error());
    std::this_thread::sleep_for(retry_pause);
  }
}

}  // namespace orvane::pipeline
