// Building cloud records from saved meetings: the eligible notes of the whole corpus,
// their content, client ids and hashes.
#include "orvane/cloud_sync/sync_records.hpp"

#include <openssl/sha.h>

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/agents/mcp_content.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::cloud_sync {

namespace {

namespace fs = std::filesystem;
namespace record_spaces = calendar::meeting_spaces;
namespace markdown = note::markdown;
namespace timefmt = base::timefmt;

// The first `limit` characters; a cut never splits one.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < limit; ++chars) at += base::text::decode(text, at).size;
  return std::string(text.substr(0, at));
}

std::string record_section(const std::map<std::string, std::string>& sections, const std::string& key) {
  const auto found = sections.find(key);
  return found == sections.end() ? std::string() : found->second;
}

void append_section(std::string& summary, const std::map<std::string, std::string>& sections, const std::string& key,
                    std::string_view heading) {
  const std::string text = record_section(sections, key);
  if (text.empty()) return;
  if (!summary.empty()) summary += "\n\n";
  summary += fmt::format("## {}\n\n{}", heading, text);
}

std::vector<std::string> synced_participants(const markdown::Frontmatter& fm) {
  std::vector<std::string> out;
  for (const auto* list : {&fm.attendees, &fm.people})
    for (const auto& raw : *list) {
      if (out.size() == max_participants) return out;
      std::string name(base::text::trim_raw(raw));
      if (!name.empty() && std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    }
  return out;
}

// The same instant with a zero offset, its fraction kept.
std::string utc_rfc3339(const timefmt::DateTime& local) {
  timefmt::DateTime utc =
      timefmt::to_utc(timefmt::Clock::time_point{} + std::chrono::seconds(timefmt::unix_seconds(local)));
  utc.nanosecond = local.nanosecond;
  return timefmt::format_rfc3339(utc);
}

bool eligible_type(const markdown::Frontmatter& fm, const cloud::cloud_sync::CloudSettings& settings) {
  return fm.type == markdown::ContentType::Meeting ||
         (fm.type == markdown::ContentType::Note && settings.standalone_notes);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    hex += digits[b >> 4];
    hex += digits[b & 0xf];
  }
  return hex;
}

std::string client_id(std::string_view device_id, std::string_view meeting_key) {
  std::string text;
  text.reserve(device_id.size() + 1 + meeting_key.size());
  text.append(device_id).append(1, '\n').append(meeting_key);
  return sha256_hex(text).substr(0, 32);
}

std::string CloudRecord::content_hash() const {
  const nlohmann::json fields = nlohmann::json::array(
      {title, started_at ? nlohmann::json(*started_at) : nlohmann::json(nullptr), notes_md, summary_md, transcript_md,
       participants, space ? nlohmann::json(*space) : nlohmann::json(nullptr)});
  // Compact, minimal escapes, non-ASCII as UTF-8; invalid bytes replaced rather than thrown.
  return sha256_hex(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

CloudRecord record_from_meeting(std::string client_id, const search::AuthorizedMeetingSnapshot& meeting,
                                std::string_view body, const std::optional<std::string>& space_name) {
  const auto& fm = meeting.frontmatter;
  const auto sections = agents::pellum_mcp::meeting_content(body, fm);
  CloudRecord record;
  record.client_id = std::move(client_id);
  record.title = first_chars(fm.title, max_title_chars);
  record.notes_md = record_section(sections, "notes");
  record.summary_md = record_section(sections, "summary");
  append_section(record.summary_md, sections, "decisions", "Decisions");
  append_section(record.summary_md, sections, "action_items", "Action items");
  record.transcript_md = record_section(sections, "transcript");
  record.participants = synced_participants(fm);
  record.started_at = utc_rfc3339(fm.date);
  if (space_name) record.space = first_chars(*space_name, max_space_chars);
  return record;
}

std::expected<LocalRecords, CloudError> collect_local(const config::Config& config,
                                                      const cloud::cloud_sync::CloudSettings& settings,
                                                      std::string_view device_id, std::size_t listing_limit) {
  std::uint64_t left_out = 0;
  // One more than the budget, so a listing that reaches it is known to be cut.
  auto listed =
      search::search_with_mode("", config, {}, search::SearchMode::Auto, &left_out, listing_limit + 1);
  if (!listed) return std::unexpected(CloudError::Local{listed.error().text()});
  auto store = record_spaces::load(config.output_dir);
  if (!store) return std::unexpected(CloudError::Local{store.error().message});

  LocalRecords out;
  if (listed->size() > listing_limit) {
    out.complete = false;
    out.unseen += listed->size() - listing_limit;  // at least
    listed->resize(listing_limit);
  }
  if (left_out != 0) {
    out.complete = false;
    out.unseen += left_out;
  }
  for (const auto& hit : *listed) {
    if (hit.content_type != "meeting" && hit.content_type != "note") continue;
    auto key = record_spaces::meeting_key(config.output_dir, hit.path);
    if (!key) continue;  // a note without a key never had a client id
    std::string id = client_id(device_id, *key);
    auto meeting = search::read_authorized_meeting(hit.path, config, false);
    if (!meeting) {
      out.unread.insert(std::move(id));
      continue;
    }
    const auto& fm = meeting->frontmatter;
    if (!eligible_type(fm, settings)) continue;
    if (fm.sensitivity == markdown::Sensitivity::Restricted) continue;
    std::optional<std::string> space;
    if (const auto assigned = store->assignments.find(*key); assigned != store->assignments.end()) {
      if (std::ranges::find(settings.excluded_spaces, assigned->second.space) != settings.excluded_spaces.end()) continue;
      const auto named = std::ranges::find(store->spaces, assigned->second.space, &record_spaces::Space::id);
      if (named != store->spaces.end()) space = named->name;
    }
    const auto body = markdown::split_frontmatter(meeting->content).body;
    auto record = record_from_meeting(id, *meeting, body, space);
    out.records.insert_or_assign(std::move(id), std::move(record));
  }
  return out;
}

}  // namespace orvane::cloud_sync
