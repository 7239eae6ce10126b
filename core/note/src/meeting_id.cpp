// A meeting's id from its note's text: the one it writes, else the one its facts give.
#include "orvane/note/meeting_id.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/note_identity.hpp"

namespace orvane::note::markdown {

namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

// The first 8 bytes of SHA-256 over `tag`, a zero byte and `rest`, as 16 hex digits.
std::string tagged_digest(std::string_view tag, std::string_view rest) {
  std::string fed(tag);
  fed += '\0';
  fed += rest;
  return evidence::evidence_hash(fed).substr(0, 16);
}

// The `meeting_id` the block writes at its top level, as written (quotes dropped).
std::optional<std::string> written_value(std::string_view block) {
  const auto value = extract_field(top_level_lines(block), meeting_id_key);
  if (!value) return std::nullopt;
  return base::text::trimmed_valid_utf8(*value);
}

}  // namespace

bool is_meeting_id(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of(hex_digits) == std::string_view::npos;
}

std::string facts_meeting_id(std::string_view note_text) {
  const auto split = split_frontmatter(note_text);
  const auto date = extract_field(split.frontmatter, "date");
  const std::string date_value = date ? base::text::trimmed_valid_utf8(*date) : std::string();
  if (date_value.empty()) return tagged_digest("pellum-meeting-id-v1", note_text);
  std::string facts;
  for (const auto& value : {std::optional<std::string>(date_value), extract_field(split.frontmatter, "captured_at"),
                            extract_field(split.frontmatter, "type")}) {
    if (value) facts += base::text::trimmed_valid_utf8(*value);
    facts += '\0';
  }
  return tagged_digest("pellum-meeting-id-v1", facts);
}

std::optional<std::string> written_meeting_id(std::string_view note_text) {
  auto value = written_value(split_frontmatter(note_text).frontmatter);
  if (!value || !is_meeting_id(*value)) return std::nullopt;
  return value;
}

std::string meeting_id(std::string_view note_text) {
  if (auto written = written_meeting_id(note_text)) return std::move(*written);
  return facts_meeting_id(note_text);
}

std::vector<std::string> former_meeting_ids(std::string_view note_text) {
  const std::string own = meeting_id(note_text);
  std::vector<std::string> out;
  const auto facts = note_identity_facts(note_text);
  for (std::string id : {facts_meeting_id(note_text), tagged_digest("pellum-meeting-id-v2", facts ? *facts : note_text)})
    if (id != own && std::ranges::find(out, id) == out.end()) out.push_back(std::move(id));
  return out;
}

std::string fresh_meeting_id() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The system's random source failed: a digest of the moment and this process is
    // still one no other note holds, which the caller checks.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return tagged_digest("pellum-meeting-id-fresh", std::to_string(now) + ":" + std::to_string(::getpid()));
  }
  std::string out;
  for (unsigned char b : bytes) out.append({hex_digits[b >> 4], hex_digits[b & 0x0F]});
  return out;
}

namespace {

// Where the block's own `meeting_id` line lies within it (the first top-level line that
// names the key, as `written_value` reads it), from its first byte to its line end.
std::optional<std::pair<std::size_t, std::size_t>> meeting_id_line(std::string_view block) {
  const std::string prefix = std::string(meeting_id_key) + ":";
  for (std::size_t at = 0; at < block.size();) {
    const auto lf = block.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? block.size() : lf;
    std::string_view line = block.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::pair{at, at + line.size()};
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> with_meeting_id(std::string_view note_text, std::string_view id) {
  const auto split = split_frontmatter(note_text);
  if (split.frontmatter.data() == nullptr || !is_meeting_id(id)) return std::nullopt;
  const std::size_t block_at = static_cast<std::size_t>(split.frontmatter.data() - note_text.data());
  const std::string line = std::string(meeting_id_key) + ": \"" + std::string(id) + "\"";
  std::string out;
  if (written_value(split.frontmatter)) {
    // Only an id is replaced: a `meeting_id` that is none is the user's, and stays.
    const auto place = meeting_id_line(split.frontmatter);
    if (!written_meeting_id(note_text) || !place) return std::nullopt;
    out = std::string(note_text.substr(0, block_at + place->first)) + line +
          std::string(note_text.substr(block_at + place->second));
  } else {
    // The block ends just before the line feed of its closing fence: the new line goes
    // there, with the carriage return the block's lines end with.
    const std::size_t end = block_at + split.frontmatter.size();
    const bool crlf = split.frontmatter.ends_with('\r');
    out = std::string(note_text.substr(0, end)) + "\n" + line + (crlf ? "\r" : "") +
          std::string(note_text.substr(end));
  }
  if (written_meeting_id(out) != id) return std::nullopt;
  return out;
}

void record_meeting_id(Frontmatter& fm, std::string_view id) {
  carry_key(fm, meeting_id_key, yaml::Node::scalar(std::string(id), yaml::Style::DoubleQuoted));
}

std::optional<std::string> recorded_meeting_id(const Frontmatter& fm) {
  const yaml::Node* value = carried_value(fm, meeting_id_key);
  if (value == nullptr || !value->is_scalar() || !is_meeting_id(value->text)) return std::nullopt;
  return value->text;
}

}  // namespace orvane::note::markdown
