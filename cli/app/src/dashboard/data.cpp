// The dashboard's data: the lenient read of each note's fields (of the notes every reader
// takes: the others are named), on the reader threads of the corpus scan every listing
// makes, and the totals made from what was read.
#include "dashboard/data.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <unordered_map>

#include "commands/demo.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/note/yaml_json.hpp"

namespace orvane::cli_app::dashboard {

namespace fs = std::filesystem;
namespace yaml = note::markdown::yaml;

namespace {

// ---- Numbers and texts -----------------------------------------------------------

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Integer division rounded to the nearest, halves to the even quotient.
std::uint64_t divide_to_even(std::uint64_t value, std::uint64_t by) {
  std::uint64_t quotient = value / by;
  const std::uint64_t twice_rest = 2 * (value % by);
  if (twice_rest > by || (twice_rest == by && quotient % 2 == 1)) ++quotient;
  return quotient;
}

// ---- The generic front matter ------------------------------------------------------

const yaml::Node* member(const yaml::Node* map, std::string_view key) {
  if (map == nullptr || map->kind != yaml::Node::Kind::Mapping) return nullptr;
  for (std::size_t i = 0; i < map->entries(); ++i)
    if (map->key_at(i).is_scalar() && map->key_at(i).text == key) return &map->value_at(i);
  return nullptr;
}

const yaml::Node* list(const yaml::Node* map, std::string_view key) {
  const yaml::Node* value = member(map, key);
  return value != nullptr && value->kind == yaml::Node::Kind::Sequence ? value : nullptr;
}

// A scalar that reads as text: quoted, or plain and not a null, boolean or number.
bool is_text(const yaml::Node& node) {
  return node.is_scalar() && (!node.is_plain() || !yaml::reads_as_other(node.text));
}

std::vector<nlohmann::json> json_items(const yaml::Node* items) {
  std::vector<nlohmann::json> out;
  if (items == nullptr) return out;
  for (const auto& item : items->children)
    // A mapping keyed by anything but scalars has no JSON form and is left out.
    if (auto value = yaml::to_json(item, {.tags_as_variants = false})) out.push_back(std::move(*value));
  return out;
}

// ---- One note --------------------------------------------------------------------

struct NoteFacts {
  DashboardMeeting meeting;
  std::vector<std::string> tags;
  std::vector<std::string> people;
  std::uint64_t seconds = 0;
  bool duration_skipped = false;
};

std::string field(std::string_view frontmatter, std::string_view key) {
  return note::markdown::extract_field(frontmatter, key).value_or("");
}

// Restricted notes never reach the page; a sensitivity that does not read as normal
// might be restricted, so it is treated the same.
bool restricted(std::string_view frontmatter, const yaml::Node* root) {
  std::string value;
  if (const yaml::Node* node = member(root, "sensitivity"); node != nullptr && node->is_scalar())
    value = node->text;
  else
    value = field(frontmatter, "sensitivity");
  const auto word = base::text::ascii_lower(base::text::trim(value));
  return !word.empty() && word != "normal" && word != "null" && word != "~";
}

// None for a restricted note, and for a note every reader leaves out (`read_all` names it).
std::optional<NoteFacts> read_note(const note::markdown::StableActiveMarkdown& note) {
  if (note::markdown::left_out_fault(note.path, note.text)) return std::nullopt;
  const auto split = note::markdown::split_frontmatter(note.text);
  // Front matter that reads, but not as one generic YAML document (a tag the generic
  // reader does not know), gives nothing but its line-read fields.
  std::optional<yaml::Node> parsed;
  if (auto tree = yaml::parse(split.frontmatter)) parsed = std::move(*tree);
  const yaml::Node* root = parsed ? &*parsed : nullptr;
  if (restricted(split.frontmatter, root)) return std::nullopt;

  NoteFacts facts;
  DashboardMeeting& m = facts.meeting;
  m.title = field(split.frontmatter, "title");
  m.date = field(split.frontmatter, "date");
  m.duration = field(split.frontmatter, "duration");
  if (auto type = note::markdown::extract_field(split.frontmatter, "type")) m.content_type = std::move(*type);
  m.source = field(split.frontmatter, "source");
  m.path = note.path.string();
  m.snippet = body_snippet(split.body);

  facts.seconds = parse_duration_secs(m.duration);
  facts.duration_skipped = facts.seconds == 0 && !m.duration.empty();

  if (const yaml::Node* tags = list(root, "tags"))
    for (const auto& tag : tags->children)
      if (is_text(tag)) facts.tags.push_back(tag.text);
  for (std::string_view key : {"attendees", "people"})
    if (const yaml::Node* names = list(root, key))
      for (const auto& name : names->children)
        if (is_text(name)) facts.people.push_back(name.text);
  if (const yaml::Node* speakers = list(root, "speaker_map")) {
    m.speaker_count = speakers->children.size();
    for (const auto& speaker : speakers->children)
      if (const yaml::Node* name = member(&speaker, "name"); name != nullptr && is_text(*name))
        facts.people.push_back(name->text);
  }
  m.decisions = json_items(list(root, "decisions"));
  m.action_items = json_items(list(root, "action_items"));
  return facts;
}

// ---- The listing ------------------------------------------------------------------

// A meetings folder inside a folder named this way lists nothing, as notes below one do.
bool inside_set_aside_folder(const fs::path& path) {
  return std::ranges::any_of(path, [](const fs::path& part) { return part == "processed" || part == "failed"; });
}

std::string cut_warning(note::markdown::ActiveCorpusError error, std::size_t shown) {
  if (error == note::markdown::ActiveCorpusError::DeadlineElapsed)
    return fmt::format("Reading the meetings folder took too long; {} notes are shown, the rest are left out.", shown);
  return fmt::format(
      "The meetings folder is larger than one listing may read; {} notes are shown, the rest are left out.", shown);
}

struct ReadOutcome {
  std::vector<NoteFacts> facts;  // in path order
  std::vector<note::markdown::LeftOut> unreadable;  // files no reader takes, in path order
  std::optional<note::markdown::ActiveCorpusError> error;
};

// The active corpus as every listing reads it, each note's facts made on the reader
// thread that read it; a scan the budget cut keeps what was read before the cut. A
// file with no front matter, or in another encoding, is kept as one to name.
ReadOutcome read_all(const fs::path& root, const note::markdown::ActiveCorpusBudget& budget) {
  std::mutex lock;
  std::map<fs::path, NoteFacts> read;
  std::map<fs::path, note::markdown::LeftOut> unreadable;
  auto scanned = note::markdown::scan_active_corpus_mapping(root, budget, [&](const note::markdown::StableActiveMarkdown& note) {
    auto facts = read_note(note);
    if (!facts) {
      auto left = note::markdown::left_out_fault(note.path, note.text);
      if (!left) return;  // restricted
      const std::lock_guard held(lock);
      unreadable.insert_or_assign(note.path, std::move(*left));
      return;
    }
    const std::lock_guard held(lock);
    read.insert_or_assign(note.path, std::move(*facts));
  });
  ReadOutcome out;
  if (!scanned) out.error = scanned.error();
  for (auto& [path, facts] : read)
    if (!scanned || scanned->files.contains(path)) out.facts.push_back(std::move(facts));
  if (scanned)
    for (note::markdown::LeftOut& note : scanned->unreadable) unreadable.insert_or_assign(note.path, std::move(note));
  for (auto& [path, note] : unreadable) out.unreadable.push_back(std::move(note));
  return out;
}

std::vector<DashboardTopic> topics_of(const std::unordered_map<std::string, std::uint64_t>& counts) {
  std::vector<DashboardTopic> topics;
  topics.reserve(counts.size());
  for (const auto& [tag, count] : counts) topics.push_back({tag, count});
  std::ranges::sort(topics, [](const DashboardTopic& a, const DashboardTopic& b) {
    return a.count != b.count ? a.count > b.count : a.tag < b.tag;
  });
  return topics;
}

nlohmann::ordered_json meeting_json(const DashboardMeeting& m) {
  nlohmann::ordered_json out;
  out["title"] = m.title;
  out["date"] = m.date;
  out["duration"] = m.duration;
  out["content_type"] = m.content_type;
  out["path"] = m.path;
  out["snippet"] = m.snippet;
  out["speaker_count"] = m.speaker_count;
  auto& decisions = out["decisions"] = nlohmann::ordered_json::array();
  for (const auto& d : m.decisions) decisions.push_back(nlohmann::ordered_json(d));
  auto& actions = out["action_items"] = nlohmann::ordered_json::array();
  for (const auto& a : m.action_items) actions.push_back(nlohmann::ordered_json(a));
  out["source"] = m.source;
  return out;
}

}  // namespace

std::uint64_t parse_duration_secs(std::string_view raw) { return base::timefmt::read_written_duration(raw); }

std::string body_snippet(std::string_view body) {
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < body.size() && characters < 200;) {
    const auto scalar = base::text::decode(body, at);
    const char32_t cp = scalar.valid ? scalar.value : U'\uFFFD';
    if (cp > 0x1F && (cp < 0x7F || cp > 0x9F)) {
      base::text::append_utf8(kept, cp);
      ++characters;
    }
    at += scalar.size;
  }
  return std::string(base::text::trim_white_space(kept));
}

std::string hours_captured(std::uint64_t total_seconds) {
  if (total_seconds >= 3600) {
    const std::uint64_t tenths = divide_to_even(total_seconds, 360);
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
  }
  return fmt::format("{}m", divide_to_even(total_seconds, 60));
}

DashboardData collect_data(const config::Config& config) {
  return collect_data(config.output_dir, note::markdown::ActiveCorpusBudget::standard());
}

DashboardData collect_data(const fs::path& meetings, const note::markdown::ActiveCorpusBudget& budget) {
  DashboardData data;
  std::error_code ec;
  const auto status = fs::status(meetings, ec);
  if (ec || !fs::exists(status)) {
    data.warnings.push_back(fmt::format("Meetings directory not found: {}. Using default ~/meetings/.",
                                        base::text::to_valid_utf8(meetings.string())));
    return data;
  }
  const fs::path root = fs::canonical(meetings, ec);
  if (ec || !fs::is_directory(root)) {
    data.warnings.push_back(
        fmt::format("Meetings directory could not be read: {}.", base::text::to_valid_utf8(meetings.string())));
    return data;
  }
  if (inside_set_aside_folder(meetings) || inside_set_aside_folder(root)) return data;

  auto read = read_all(root, budget);
  if (read.error == note::markdown::ActiveCorpusError::OpenFailed) {
    data.warnings.push_back(
        fmt::format("Meetings directory could not be read: {}.", base::text::to_valid_utf8(meetings.string())));
    return data;
  }
  std::uint64_t seconds = 0;
  std::set<std::string> people;
  std::unordered_map<std::string, std::uint64_t> tags;
  for (auto& note : read.facts) {
    seconds = saturating_add(seconds, note.seconds);
    if (note.duration_skipped) ++data.stats.duration_skipped;
    // The sample meetings' marker stays in their files (their removal finds them by it)
    // but is no topic of the user's.
    for (auto& tag : note.tags)
      if (tag != demo_seed_tag) ++tags[tag];
    for (auto& name : note.people) people.insert(std::move(name));
    data.meetings.push_back(std::move(note.meeting));
  }
  std::ranges::stable_sort(data.meetings,
                           [](const DashboardMeeting& a, const DashboardMeeting& b) { return a.date > b.date; });
  data.topics = topics_of(tags);
  data.stats.total_meetings = data.meetings.size();
  data.stats.hours_captured = hours_captured(seconds);
  data.stats.people_count = people.size();
  if (read.error) data.warnings.push_back(cut_warning(*read.error, data.meetings.size()));
  for (const note::markdown::LeftOut& note : read.unreadable)
    data.warnings.push_back(base::text::to_valid_utf8(note::markdown::left_out_warning(note)));
  return data;
}

std::string data_json(const DashboardData& data) {
  nlohmann::ordered_json doc;
  auto& meetings = doc["meetings"] = nlohmann::ordered_json::array();
  for (const auto& m : data.meetings) meetings.push_back(meeting_json(m));
  doc["stats"] = {{"total_meetings", data.stats.total_meetings},
                  {"hours_captured", data.stats.hours_captured},
                  {"people_count", data.stats.people_count},
                  {"duration_skipped", data.stats.duration_skipped}};
  auto& topics = doc["topics"] = nlohmann::ordered_json::array();
  for (const auto& t : data.topics) topics.push_back({{"tag", t.tag}, {"count", t.count}});
  doc["warnings"] = data.warnings;
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvane::cli_app::dashboard
