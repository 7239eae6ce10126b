// The one buffer every rebuilt knowledge file is built in before it is written: a
// fixed ceiling, and a reservation that fails as a value instead of ending the process,
// so a hostile or corrupted person file cannot make us allocate without limit. Beside
// it the tagged digests that name facts and PARA items in the provenance records.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge {

// One rebuilt knowledge file (a summary, a wiki page, the log) of a 5,000-person library.
inline constexpr std::uint64_t bounded_text_limit = 64u << 20;
// The compact JSON of one value that is digested.
inline constexpr std::uint64_t bounded_json_limit = 2u << 20;

class BoundedText {
 public:
  std::string_view view() const { return bytes_; }
  std::uint64_t length() const { return bytes_.size(); }
  std::uint64_t capacity() const { return bytes_.capacity(); }
  std::uint64_t bound() const { return bounded_text_limit; }
  std::string take() && { return std::move(bytes_); }

 private:
  friend std::expected<BoundedText, KnowledgeError> bounded_text_with_capacity(std::uint64_t requested);
  friend std::expected<void, KnowledgeError> bounded_push_str(BoundedText& text, std::string_view bytes);
  BoundedText() = default;
  std::string bytes_;
};

// Capacity for min(requested, the bound); "bounded text allocation failed" otherwise.
std::expected<BoundedText, KnowledgeError> bounded_text_with_capacity(std::uint64_t requested);
// Appends all of `bytes` or nothing: "knowledge reconciliation output exceeded its byte
// bound" past the (inclusive) bound, "bounded text allocation failed" when growing fails.
std::expected<void, KnowledgeError> bounded_push_str(BoundedText& text, std::string_view bytes);
std::expected<void, KnowledgeError> bounded_push_newline(BoundedText& text);
// The words of `words` (runs of Unicode White_Space removed) joined by single spaces.
std::expected<void, KnowledgeError> bounded_push_collapsed(BoundedText& text, std::string_view words);

// "<tag>:" and the SHA-256 of the tag, one zero byte and `bytes`, in lowercase hex.
// Fails only when the digest itself cannot be computed ("knowledge digest could not be
// computed"), which a key must never hide.
std::expected<std::string, KnowledgeError> fact_digest(std::string_view tag, std::string_view bytes);

// The compact canonical JSON of `value`: members in byte order of their keys, only the
// escapes JSON requires, numbers as read. Refused past bounded_json_limit ("knowledge
// reconciliation JSON exceeded its byte bound") or deeper than 128 levels.
std::expected<std::string, KnowledgeError> bounded_canonical_json(const nlohmann::json& value);

// fact_digest of the value's compact canonical JSON: the key of a PARA item ("para").
std::expected<std::string, KnowledgeError> value_to_bounded_json(std::string_view tag, const nlohmann::json& value);

}  // namespace orvane::knowledge
