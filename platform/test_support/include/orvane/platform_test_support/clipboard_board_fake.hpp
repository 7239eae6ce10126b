// A clipboard board for tests of its callers: formats held in memory and a change
// count, the same snapshot limits as the real board, and hooks through which a test
// plays another program that writes at a chosen moment or reads the text as a paste
// does. Header only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "orvane/platform/clipboard_board.hpp"

namespace orvane::platform::clipboard {

class FakeBoard final : public Board {
 public:
  // Another program takes the clipboard: the count moves.
  void set_content(Snapshot content) {
    content_ = std::move(content);
    ++count_;
    receipt_ = {};
  }
  const Snapshot& content() const { return content_; }

  // Called in the middle of a snapshot (after the formats are read) and in the middle of
  // a write (after the clipboard was taken, before the text is set).
  std::function<void()> during_snapshot;
  std::function<void()> during_write;
  // What the real board meets: a provider that cannot be read, a refused text, a
  // refused format on restore.
  std::optional<std::string> snapshot_refusal;
  bool refuse_text = false;
  bool refuse_restore = false;

  // The clock a receipt is stamped with.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

  int writes = 0;
  int restores = 0;
  int publishes = 0;

  // Another program reads the text, as a paste does; `by_manager` plays the clipboard
  // manager. None when the clipboard holds no text.
  std::optional<std::string> read_text(bool by_manager = false) {
    for (const auto& pair : content_) {
      if (pair.type != text_type) continue;
      if (receipt_.watching && receipt_.armed && !receipt_.at && !by_manager) receipt_.at = now();
      return pair.data;
    }
    return std::nullopt;
  }

  std::uint64_t change_count() override { return count_; }

  std::expected<Snapshot, PlatformError> snapshot() override {
    if (snapshot_refusal) return std::unexpected(PlatformError::Failed{*snapshot_refusal});
    if (auto counted = SnapshotLimits::check_type_count(content_.size()); !counted) {
      return std::unexpected(counted.error());
    }
    Snapshot out;
    SnapshotLimits limits;
    for (const auto& pair : content_) {
      if (auto added = limits.add(out, pair.type, pair.data); !added) return std::unexpected(added.error());
    }
    if (during_snapshot) during_snapshot();
    return out;
  }

  WriteResult write(std::string_view text) override {
    ++writes;
    return take_text(text, false);
  }

  bool restore(const Snapshot& saved) override {
    ++restores;
    content_.clear();
    ++count_;
    receipt_ = {};
    if (refuse_restore) return false;
    content_ = saved;
    return true;
  }

  WriteResult publish(std::string_view text) override {
    ++publishes;
    return take_text(text, true);
  }
  void arm_receipt() override { receipt_.armed = true; }
  std::optional<std::chrono::steady_clock::time_point> receipt() override {
    return receipt_.watching ? receipt_.at : std::nullopt;
  }
  void withdraw_receipt() override { receipt_ = {}; }

 private:
  WriteResult take_text(std::string_view text, bool concealed) {
    content_.clear();
    receipt_ = {};
    const std::uint64_t taken = ++count_;
    if (during_write) during_write();
    if (count_ != taken) return {taken, "Clipboard ownership changed; nothing pasted."};
    if (refuse_text) return {taken, "Clipboard refused the draft; nothing pasted."};
    content_ = {Pair{std::string(text_type), std::string(text)}};
    if (concealed) {
      content_.push_back(Pair{std::string(concealed_type), std::string(concealed_value)});
      receipt_.watching = true;
    }
    return {taken, std::nullopt};
  }

  struct Receipt {
    bool watching = false;
    bool armed = false;
    std::optional<std::chrono::steady_clock::time_point> at;
  };

  Snapshot content_;
  std::uint64_t count_ = 0;
  Receipt receipt_;
};

}  // namespace orvane::platform::clipboard
