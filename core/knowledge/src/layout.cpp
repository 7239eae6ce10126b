#include "orvane/knowledge/layout.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/bounded_text.hpp"

namespace orvane::knowledge {

namespace {

constexpr std::string_view source_dash = " \u2014 ";

bool is_space_at(std::string_view text, std::size_t at, std::size_t& size) {
  const base::text::Scalar scalar = base::text::decode(text, at);
  size = scalar.size;
  return scalar.valid && base::text::is_white_space(scalar.value);
}

// Full uppercase mapping of one scalar (ß gives SS); none when ICU cannot map it.
std::optional<std::string> upper_of(char32_t cp) {
  std::array<UChar, 2> in{};
  int32_t in_len = 0;
  UBool error = false;
  U16_APPEND(in.data(), in_len, 2, static_cast<UChar32>(cp), error);
  if (error) return std::nullopt;
  std::array<UChar, 16> out{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToUpper(out.data(), out.size(), in.data(), in_len, "", &status);
  if (U_FAILURE(status) || out_len > static_cast<int32_t>(out.size())) return std::nullopt;
  std::string utf8;
  for (int32_t i = 0; i < out_len;) {
    UChar32 c = 0;
    U16_NEXT(out.data(), i, out_len, c);
    base::text::append_utf8(utf8, static_cast<char32_t>(c));
  }
  return utf8;
}

std::string_view json_string_or(const nlohmann::json& item, const char* key, std::string_view fallback) {
  if (!item.is_object()) return fallback;
  const auto found = item.find(key);
  return found != item.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>()) : fallback;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t size = 0;
    if (is_space_at(text, at, size)) {
      at += size;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && !is_space_at(text, at, size)) at += size;
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, at - start));
  }
  return out;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const base::text::Scalar first = base::text::decode(text, 0);
  if (!first.valid) return std::string(text);
  auto upper = upper_of(first.value);
  if (!upper) return std::string(text);
  return *upper + std::string(text.substr(first.size));
}

std::string wiki_fact_line(const KnowledgeFact& fact) {
  return fmt::format("- {} *({}; {}{}{})*", collapse_whitespace(fact.text), confidence_label(fact.confidence),
                     fact.timestamp, source_dash, fact.source);
}

std::optional<std::string_view> parse_wiki_fact_line(std::string_view line) {
  if (line.size() <= 1 || !line.starts_with("- ") || line.find(" *(") == std::string_view::npos ||
      !line.ends_with(")*"))
    return std::nullopt;
  const std::size_t dash = line.rfind(source_dash);
  if (dash == std::string_view::npos) return std::nullopt;
  const std::size_t from = dash + source_dash.size();
  const std::size_t to = line.size() - 2;
  // The dash may overlap the closing ")*" only in a line too short to hold both.
  if (from > to) return std::string_view{};
  return line.substr(from, to - from);
}

bool page_holds_fact(std::string_view page, const KnowledgeFact& fact) {
  const std::string text = collapse_whitespace(fact.text);
  std::size_t at = 0;
  while (at <= page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string_view::npos) end = page.size();
    std::string_view line = page.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto source = parse_wiki_fact_line(line); source && *source == fact.source && line.find(text) != std::string_view::npos)
      return true;
    if (end == page.size()) break;
    at = end + 1;
  }
  return false;
}

std::uint64_t para_item_hash(const KnowledgeFact& fact) {
  std::string key = fact.text;
  key.push_back('\0');
  key += fact.source;
  return base::text::fnv1a_64(base::text::to_lower(key));
}

nlohmann::json para_item_from_fact(std::string_view slug, const KnowledgeFact& fact) {
  return nlohmann::json{
      {"id", fmt::format("{}-{:x}", slug, para_item_hash(fact))},
      {"fact", fact.text},
      {"category", fact.category},
      {"confidence", confidence_label(fact.confidence)},
      {"timestamp", fact.timestamp},
      {"source", fact.source},
      {"status", "active"},
      {"supersededBy", nullptr},
  };
}

std::expected<std::string, KnowledgeError> render_para_summary(std::string_view name,
                                                               const std::vector<nlohmann::json>& items) {
  auto text = bounded_text_with_capacity(4096);
  if (!text) return std::unexpected(text.error());
  const auto push = [&](std::string_view bytes) { return bounded_push_str(*text, bytes); };
  std::map<std::string_view, std::vector<const nlohmann::json*>> groups;
  for (const auto& item : items) {
    if (json_string_or(item, "status", "") == "superseded") continue;
    groups[json_string_or(item, "category", "context")].push_back(&item);
  }
  if (auto r = push("# "); !r) return std::unexpected(r.error());
  if (auto r = bounded_push_collapsed(*text, name); !r) return std::unexpected(r.error());
  if (auto r = push("\n\n"); !r) return std::unexpected(r.error());
  for (const auto& [category, members] : groups) {
    if (auto r = push("## " + capitalize_first(category) + "\n\n"); !r) return std::unexpected(r.error());
    for (const nlohmann::json* item : members) {
      if (auto r = push("- "); !r) return std::unexpected(r.error());
      if (auto r = bounded_push_collapsed(*text, json_string_or(*item, "fact", "")); !r) return std::unexpected(r.error());
      if (auto r = bounded_push_newline(*text); !r) return std::unexpected(r.error());
    }
    if (auto r = bounded_push_newline(*text); !r) return std::unexpected(r.error());
  }
  return std::move(*text).take();
}

std::filesystem::path log_file_path(const config::KnowledgeConfig& knowledge) {
  const std::filesystem::path folder =
      base::text::ascii_lower(knowledge.adapter) == "para" ? knowledge.path / "memory" : knowledge.path;
  return folder / knowledge.log_file;
}

std::string format_log_entry(const KnowledgeLogEntry& entry) {
  std::string people;
  for (const auto& name : entry.people) people += (people.empty() ? "" : ", ") + name;
  if (people.empty()) people = "no people updated";
  const auto& d = entry.date;
  return fmt::format("## [{:04}-{:02}-{:02} {:02}:{:02}] ingest | {}\n\n- Source: `{}`\n- Facts written: {}, skipped: {}\n"
                     "- People: {}\n\n",
                     d.year, d.month, d.day, d.hour, d.minute, collapse_whitespace(entry.title),
                     collapse_whitespace(entry.source), entry.facts_written, entry.facts_skipped, people);
}

std::optional<std::string_view> next_log_source(std::string_view& rest) {
  constexpr std::string_view label = "- Source: `";
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > 11 && line.starts_with(label) && line.ends_with('`'))
      return line.substr(label.size(), line.size() - label.size() - 1);
  }
  return std::nullopt;
}

}  // namespace orvane::knowledge
