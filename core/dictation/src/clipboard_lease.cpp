// The clipboard lease over a board: save, write, put back, each step guarded by the
// change count the board reports.
#include "orvane/dictation/clipboard_lease.hpp"

#include <utility>

#include "orvane/dictation/text_rule.hpp"

namespace orvane::dictation::command_rewrite {

namespace clipboard_lease {

using platform::clipboard::Board;

std::expected<Lease, RewriteError> Lease::acquire(Board& board) {
  const std::uint64_t before = board.change_count();
  auto saved = board.snapshot();
  if (!saved) return rewrite_error(saved.error().text());
  // A change between the two reads may have left a snapshot of two different contents.
  if (board.change_count() != before) return rewrite_error("Clipboard changed; nothing pasted.");
  return Lease(std::move(*saved), board, before);
}

std::expected<Lease, RewriteError> Lease::begin(Board& board, std::string_view text) {
  if (auto valid = validate_text(text); !valid) return std::unexpected(valid.error());
  auto lease = acquire(board);
  if (!lease) return lease;
  lease->mark_unsettled();
  const auto written = board.write(text);
  lease->record_write(written.change_count);
  // On a refusal the lease is dropped here, which puts the saved content back when the
  // clipboard still shows our write.
  if (written.refusal) return rewrite_error(*written.refusal);
  return lease;
}

Lease::Lease(Lease&& other) noexcept
    : saved_(std::move(other.saved_)),
      board_(other.board_),
      change_count_(other.change_count_),
      settled_(std::exchange(other.settled_, true)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    restore();
    saved_ = std::move(other.saved_);
    board_ = other.board_;
    change_count_ = other.change_count_;
    settled_ = std::exchange(other.settled_, true);
  }
  return *this;
}

Lease::~Lease() { (void)restore(); }

bool Lease::restore() {
  if (settled_) return true;
  settled_ = true;
  // Another program wrote after us: its content is the user's now.
  if (board_->change_count() != change_count_) return false;
  return board_->restore(saved_);
}

}  // namespace clipboard_lease

namespace text_transfer {

using clipboard_lease::Lease;
using platform::clipboard::Board;

ClipboardCopyOutcome copy_to_clipboard(Board& board, std::string_view text, const std::function<bool()>& cancelled) {
  if (!validate_text(text)) return ClipboardCopyOutcome::NotCopied;
  if (cancelled()) return ClipboardCopyOutcome::Cancelled;
  auto lease = Lease::acquire(board);
  if (!lease) return cancelled() ? ClipboardCopyOutcome::Cancelled : ClipboardCopyOutcome::NotCopied;
  if (cancelled()) return ClipboardCopyOutcome::Cancelled;

  lease->mark_unsettled();
  const auto written = board.write(text);
  lease->record_write(written.change_count);
  if (!written.refusal) {
    if (board.change_count() != written.change_count) {
      lease->mark_settled();  // another program has written: nothing is put back
      return ClipboardCopyOutcome::ClipboardUncertain;
    }
    if (!cancelled()) {
      lease->mark_settled();  // the text stays for the user
      return ClipboardCopyOutcome::Copied;
    }
    return lease->restore() ? ClipboardCopyOutcome::Cancelled : ClipboardCopyOutcome::ClipboardUncertain;
  }

  lease->mark_settled();
  if (board.change_count() != written.change_count || !board.restore(lease->saved())) {
    return ClipboardCopyOutcome::ClipboardUncertain;
  }
  return cancelled() ? ClipboardCopyOutcome::Cancelled : ClipboardCopyOutcome::NotCopied;
}

}  // namespace text_transfer

}  // namespace orvane::dictation::command_rewrite
