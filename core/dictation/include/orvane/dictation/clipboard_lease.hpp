// The clipboard lease: a text put on the clipboard for a paste or for the user, and the
// user's own clipboard saved whole before and put back after, unless another program
// changed the clipboard meanwhile. Every step is guarded by the board's change count:
// no lock covers the desktop's clipboard.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/dictation/rewrite_error.hpp"
#include "orvane/platform/clipboard_board.hpp"

namespace orvane::dictation::command_rewrite {

namespace clipboard_lease {

class Lease {
 public:
  // The clipboard saved whole, or the sentence that says why it cannot be; the lease is
  // settled (nothing to put back).
  static std::expected<Lease, RewriteError> acquire(platform::clipboard::Board& board);
  // Checks the text, saves the clipboard and writes the text: an unsettled lease the
  // caller restores after pasting, or the refusal (the clipboard as it was).
  static std::expected<Lease, RewriteError> begin(platform::clipboard::Board& board, std::string_view text);

  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // An unsettled lease is restored; the answer is ignored.
  ~Lease();

  // Puts the saved content back once, when the count still shows our own last write;
  // true when the clipboard holds it again or there was nothing to put back.
  bool restore();

  // The count the lease expects: the snapshot's, then the one our write produced.
  std::uint64_t change_count() const { return change_count_; }
  bool settled() const { return settled_; }
  const platform::clipboard::Snapshot& saved() const { return saved_; }

  // The owner is about to write (unsettled) or leaves the text where it is (settled).
  void mark_unsettled() { settled_ = false; }
  void mark_settled() { settled_ = true; }
  void record_write(std::uint64_t count) { change_count_ = count; }

 private:
  Lease(platform::clipboard::Snapshot saved, platform::clipboard::Board& board, std::uint64_t count)
      : saved_(std::move(saved)), board_(&board), change_count_(count) {}

  platform::clipboard::Snapshot saved_;
  platform::clipboard::Board* board_ = nullptr;
  std::uint64_t change_count_ = 0;
  bool settled_ = true;
};

}  // namespace clipboard_lease

namespace text_transfer {

enum class ClipboardCopyOutcome { Copied, Cancelled, NotCopied, ClipboardUncertain };

// The text left on the clipboard for the user; cancelled (checked between the steps)
// puts the user's content back.
ClipboardCopyOutcome copy_to_clipboard(platform::clipboard::Board& board, std::string_view text,
                                       const std::function<bool()>& cancelled);

}  // namespace text_transfer

}  // namespace orvane::dictation::command_rewrite
