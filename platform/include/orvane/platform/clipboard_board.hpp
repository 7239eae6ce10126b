// The desktop's clipboard as a board the dictation's clipboard lease can save, write and
// put back: a snapshot of every format the current owner offers, one UTF-8 text written
// as our own, and a change count that moves on every change of ownership. On Linux this
// is the X11 CLIPBOARD selection (xcb, XFixes); under Wayland or with no display the
// board is not available.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/platform/errors.hpp"

namespace orvane::platform::clipboard {

// One format of the clipboard: its type (an X11 target name such as "UTF8_STRING" or
// "text/html") and its bytes.
struct Pair {
  std::string type;
  std::string data;
  bool operator==(const Pair&) const = default;
};

// The formats in the order the owner lists them; empty for an empty clipboard.
using Snapshot = std::vector<Pair>;

// A snapshot is copied whole into memory, so it is bounded; a larger one is refused,
// never saved in part.
inline constexpr std::size_t max_types = 32;
inline constexpr std::size_t max_bytes = 1'048'576;

// The type our own text is served as.
inline constexpr std::string_view text_type = "UTF8_STRING";

// The format KDE's clipboard manager (and those that follow it) read to keep an entry
// out of their history, and the value that asks for it.
inline constexpr std::string_view concealed_type = "x-kde-passwordManagerHint";
inline constexpr std::string_view concealed_value = "secret";

// The answer of a write: the change count our write produced, and the refusal when the
// text is not (or no longer) on the clipboard.
struct WriteResult {
  std::uint64_t change_count = 0;
  std::optional<std::string> refusal;
};

class Board {
 public:
  virtual ~Board() = default;
  // The number of changes of the clipboard seen so far; our own writes count at once.
  virtual std::uint64_t change_count() = 0;
  // Every format of the current content, or the sentence that says why it cannot be
  // saved whole.
  virtual std::expected<Snapshot, PlatformError> snapshot() = 0;
  // Takes the clipboard and offers `text` (UTF-8) as its only format.
  virtual WriteResult write(std::string_view text) = 0;
  // Clears the clipboard and offers the saved formats again (an empty snapshot leaves it
  // empty); false when the clipboard refused one of them.
  virtual bool restore(const Snapshot& saved) = 0;

  // Takes the clipboard for a dictation meant for one paste: `text` with the concealed
  // hint, watched for its receipt (unarmed until `arm_receipt`).
  virtual WriteResult publish(std::string_view text) = 0;
  // From now on a read of the published text by a program other than the clipboard
  // manager is the paste's receipt; reads before this (a manager reacting to the new
  // owner) prove nothing.
  virtual void arm_receipt() = 0;
  // When the first read that counted arrived; none before it, after the receipt was
  // withdrawn, or once the clipboard holds something else.
  virtual std::optional<std::chrono::steady_clock::time_point> receipt() = 0;
  // Reads of the published text are no longer watched.
  virtual void withdraw_receipt() = 0;
};

// The rule every board applies while it collects a snapshot, format by format, so that
// the limits and their sentences are the same everywhere.
class SnapshotLimits {
 public:
  // Before any data is read: the number of formats the owner lists.
  static std::expected<void, PlatformError> check_type_count(std::size_t count) {
    if (count > max_types) return std::unexpected(PlatformError::Failed{"Clipboard has too many formats to preserve safely."});
    return {};
  }

  // One format read (or, as none, one that could not be read); keeps it in `into`.
  std::expected<void, PlatformError> add(Snapshot& into, std::string type, std::optional<std::string> data) {
    if (!data) return std::unexpected(PlatformError::Failed{"Cannot preserve clipboard format " + type + "; nothing changed"});
    if (data->size() > SIZE_MAX - total_) return std::unexpected(PlatformError::Failed{"Clipboard is too large"});
    total_ += data->size();
    if (total_ > max_bytes) {
      return std::unexpected(PlatformError::Failed{"Clipboard exceeds the safe preservation limit; nothing changed."});
    }
    into.push_back(Pair{std::move(type), std::move(*data)});
    return {};
  }

  // The bytes a format may still hold within the limit.
  std::size_t remaining() const { return max_bytes - total_; }

 private:
  std::size_t total_ = 0;
};

// A board of its own on the X11 display: its own connection and thread. Dropping it hands
// a clipboard we still own to the clipboard manager (SAVE_TARGETS), if one runs. "not
// available on this platform" under Wayland or with no display.
std::expected<std::unique_ptr<Board>, PlatformError> open_board();

// This process's board, opened on first use (and again when DISPLAY changed); it lives
// until exit.
std::expected<Board*, PlatformError> system_board();

}  // namespace orvane::platform::clipboard
