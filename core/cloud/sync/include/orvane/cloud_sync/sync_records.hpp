// The records a sync pass pushes: which saved meetings may go to the hosted service, the
// part of each the service stores, the client id that names it on this device, and the
// content hash by which the pass notices a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/cloud/cloud_api.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cloud_sync {

using cloud::cloud_sync::CloudError;

inline constexpr std::size_t max_title_chars = 500;
inline constexpr std::size_t max_participants = 500;
inline constexpr std::size_t max_space_chars = 200;
// The whole corpus is listed, up to the search corpus budget: a window of the newest
// meetings would make every older synced meeting look deleted.
inline constexpr std::size_t max_listed_meetings = 65'536;

struct CloudRecord {
  std::string client_id;
  std::string title;
  std::string notes_md;
  std::string summary_md;
  std::string transcript_md;
  std::vector<std::string> participants;
  std::optional<std::string> started_at;
  std::optional<std::string> space;

  // 64 lowercase hex digits over everything but the client id.
  std::string content_hash() const;
  bool operator==(const CloudRecord&) const = default;
};

// By client id, in byte order: every ordered walk of a pass uses this order.
using RecordMap = std::map<std::string, CloudRecord>;

// What one collection saw. `complete` is false when the listing stopped short (the
// corpus budget, a note that could not be read stably, a listed note that would not
// read): a synced meeting missing from `records` may then still exist, so the pass plans
// no deletion for it.
struct LocalRecords {
  RecordMap records;
  bool complete = true;
  std::uint64_t unseen = 0;  // notes the listing knows of but did not read
};

std::expected<LocalRecords, CloudError> collect_local(const config::Config& config,
                                                      const cloud::cloud_sync::CloudSettings& settings,
                                                      std::string_view device_id);

// The first 32 lowercase hex digits of SHA-256 over "<device id>\n<meeting key>".
std::string client_id(std::string_view device_id, std::string_view meeting_key);

std::string_view empty_content_hash();

CloudRecord record_from_meeting(std::string client_id, const search::AuthorizedMeetingSnapshot& meeting,
                                std::string_view body, const std::optional<std::string>& space_name);

}  // namespace orvane::cloud_sync
