// The records a sync pass pushes: which saved meetings may go to the hosted service, the
// part of each the service stores, the client id that names it on this device, and the
// content hash by which the pass notices a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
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

// Every member has an initializer, so a caller may name only the fields it sets.
struct CloudRecord {
  std::string client_id{};
  std::string title{};
  std::string notes_md{};
  std::string summary_md{};
  std::string transcript_md{};
  std::vector<std::string> participants{};
  std::optional<std::string> started_at{};
  std::optional<std::string> space{};

  // 64 lowercase hex digits over everything but the client id.
  std::string content_hash() const;
  bool operator==(const CloudRecord&) const = default;
};

// By client id, in byte order: every ordered walk of a pass uses this order.
using RecordMap = std::map<std::string, CloudRecord>;

// What one collection saw. A synced meeting missing from `records` is deleted from the
// service only when the collection can vouch that its note is gone: not when the listing
// stopped short (`complete` false: the corpus budget, notes that could not be read
// stably), nor for a listed note that would not read this time (`unread`).
struct LocalRecords {
  RecordMap records;
  bool complete = true;
  std::uint64_t unseen = 0;                 // notes the listing knew of but left out
  std::set<std::string, std::less<>> unread;  // client ids of listed notes that did not read

  // Whether a synced meeting absent from `records` may be deleted from the service.
  bool vouches_gone(std::string_view client_id) const { return complete && !unread.contains(client_id); }
};

// Every eligible meeting of the corpus, listed newest first up to `listing_limit` (the
// budget; tests pass a smaller one to cut the listing). Fails with `Local` when the
// corpus cannot be listed or the spaces store cannot be loaded.
std::expected<LocalRecords, CloudError> collect_local(const config::Config& config,
                                                      const cloud::cloud_sync::CloudSettings& settings,
                                                      std::string_view device_id,
                                                      std::size_t listing_limit = max_listed_meetings);

// The first 32 lowercase hex digits of SHA-256 over "<device id>\n<meeting key>".
std::string client_id(std::string_view device_id, std::string_view meeting_key);

// The SHA-256 of empty input: the content hash of a deletion.
inline constexpr std::string_view empty_content_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

CloudRecord record_from_meeting(std::string client_id, const search::AuthorizedMeetingSnapshot& meeting,
                                std::string_view body, const std::optional<std::string>& space_name);

}  // namespace orvane::cloud_sync
