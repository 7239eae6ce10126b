#include "orvane/transcribe/vocabulary_records.hpp"

#include <algorithm>
#include <optional>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/toml_schema.hpp"
#include "orvane/transcribe/vocabulary_forms.hpp"

namespace orvane::config::schema {

template <>
struct EnumForms<transcribe::vocabulary::VocabularyKind> {
  static constexpr const auto& forms = transcribe::vocabulary::kind_forms;
};
template <>
struct EnumForms<transcribe::vocabulary::VocabularyScope> {
  static constexpr const auto& forms = transcribe::vocabulary::scope_forms;
};
template <>
struct EnumForms<transcribe::vocabulary::VocabularyPriority> {
  static constexpr const auto& forms = transcribe::vocabulary::priority_forms;
};
template <>
struct EnumForms<transcribe::vocabulary::VocabularySource> {
  static constexpr const auto& forms = transcribe::vocabulary::source_forms;
};

}  // namespace orvane::config::schema

namespace orvane::transcribe::vocabulary {

namespace schema = config::schema;

namespace {
constexpr std::size_t prompt_chars = 80;

// A list written only when it holds something.
struct NonEmptyList {
  using Plain = schema::Codec<std::vector<std::string>>;
  static schema::Read<std::vector<std::string>> read(const toml::node& n) { return Plain::read(n); }
  static schema::Written write(const std::vector<std::string>& v, std::string_view key, schema::OutTable& out) {
    if (v.empty()) return {};
    return Plain::write(v, key, out);
  }
};
constexpr std::size_t prompt_misspellings = 8;

std::string first_chars(std::string_view s, std::size_t n) {
  const std::string valid = base::text::to_valid_utf8(s);
  std::size_t at = 0, count = 0;
  while (at < valid.size() && count < n) {
    at += base::text::decode(valid, at).size;
    ++count;
  }
  return valid.substr(0, at);
}
}  // namespace

const schema::Record<VocabularyEntry>& VocabularyEntry::toml_schema() {
  using R = VocabularyEntry;
  static const schema::Record<R> record{"VocabularyEntry",
                                        {
                                            schema::field("id", &R::id),
                                            schema::field("kind", &R::kind),
                                            schema::field("canonical", &R::canonical),
                                            schema::field("aliases", &R::aliases),
                                            schema::field<NonEmptyList>("misspellings", &R::misspellings),
                                            schema::field("scope", &R::scope),
                                            schema::field("priority", &R::priority),
                                            schema::field("source", &R::source),
                                            schema::field("notes", &R::notes),
                                            schema::field("created_at", &R::created_at),
                                            schema::field("updated_at", &R::updated_at),
                                        }};
  return record;
}

const schema::Record<VocabularyStore>& VocabularyStore::toml_schema() {
  using R = VocabularyStore;
  static const schema::Record<R> record{"VocabularyStore", {schema::field("entries", &R::entries)}};
  return record;
}

std::expected<VocabularyStore, VocabularyError> read_vocabulary(std::string_view toml_text) {
  auto root = config::parse_toml(toml_text);
  if (!root) return std::unexpected(VocabularyError::Parse{root.error().message});
  auto store = schema::read_record<VocabularyStore>(*root);
  if (!store) return std::unexpected(VocabularyError::Parse{store.error().message});
  return std::move(*store);
}

std::expected<VocabularyEntry, VocabularyError> read_vocabulary_entry(std::string_view toml_text) {
  auto root = config::parse_toml(toml_text);
  if (!root) return std::unexpected(VocabularyError::Parse{root.error().message});
  auto entry = schema::read_record<VocabularyEntry>(*root);
  if (!entry) return std::unexpected(VocabularyError::Parse{entry.error().message});
  return std::move(*entry);
}

std::expected<std::string, VocabularyError> write_vocabulary(const VocabularyStore& store) {
  schema::OutTable root;
  if (auto w = schema::write_into(store, root); !w) return std::unexpected(VocabularyError::Serialize{w.error().message});
  return schema::render(root);
}

bool vocabulary_entry_order(const VocabularyEntry& a, const VocabularyEntry& b) {
  const std::string_view ka = kind_name(a.kind), kb = kind_name(b.kind);
  if (ka != kb) return ka < kb;
  return base::text::to_lower(a.canonical) < base::text::to_lower(b.canonical);
}

nlohmann::ordered_json vocabulary_prompt_entry(const VocabularyEntry& entry) {
  nlohmann::ordered_json misspellings = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < entry.misspellings.size() && i < prompt_misspellings; ++i)
    misspellings.push_back(first_chars(entry.misspellings[i], prompt_chars));
  return {{"canonical", first_chars(entry.canonical, prompt_chars)}, {"known_misspellings", std::move(misspellings)}};
}

std::vector<nlohmann::ordered_json> vocabulary_prompt_views(const VocabularyStore& store, std::size_t look_at) {
  std::vector<nlohmann::ordered_json> out;
  for (std::size_t i = 0; i < store.entries.size() && i < look_at; ++i)
    if (store.entries[i].source != VocabularySource::Suggestion) out.push_back(vocabulary_prompt_entry(store.entries[i]));
  return out;
}

namespace {
template <class E>
std::string_view form_of(E value) {
  return config::schema::EnumForms<E>::forms[static_cast<std::size_t>(value)];
}
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const VocabularyEntry& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["kind"] = form_of(entry.kind);
  out["canonical"] = entry.canonical;
  out["aliases"] = entry.aliases;
  if (!entry.misspellings.empty()) out["misspellings"] = entry.misspellings;
  out["scope"] = form_of(entry.scope);
  out["priority"] = form_of(entry.priority);
  out["source"] = form_of(entry.source);
  out["notes"] = text_or_null(entry.notes);
  out["created_at"] = text_or_null(entry.created_at);
  out["updated_at"] = text_or_null(entry.updated_at);
  return out;
}

nlohmann::ordered_json to_json(const VocabularyStore& store) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const VocabularyEntry& entry : store.entries) entries.push_back(to_json(entry));
  return nlohmann::ordered_json{{"entries", std::move(entries)}};
}

}  // namespace orvane::transcribe::vocabulary
