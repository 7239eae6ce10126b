// The update feed's document read against the running version, with the record kit:
// base and the version rules only, so the fuzz target links nothing else.
#include <fmt/format.h>

#include <map>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_updates/updater.hpp"

namespace orvane::desktop_updates::commands {
namespace {

struct FeedPlatform {
  std::string url;
  std::string signature;
  static const json::Record<FeedPlatform>& json_record() {
    static const json::Record<FeedPlatform> r{
        "FeedPlatform",
        {json::required("url", &FeedPlatform::url), json::required("signature", &FeedPlatform::signature)}};
    return r;
  }
};

struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, FeedPlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  static const json::Record<Feed>& json_record() {
    static const json::Record<Feed> r{"Feed",
                                      {json::required("version", &Feed::version),
                                       json::optional("notes", &Feed::notes),
                                       json::optional("pub_date", &Feed::pub_date),
                                       json::optional("platforms", &Feed::platforms),
                                       json::optional("url", &Feed::url),
                                       json::optional("signature", &Feed::signature)}};
    return r;
  }
};

}  // namespace

std::expected<std::optional<UpdateOffer>, UpdateFeedError> read_update_feed(std::string_view document,
                                                                            const desktop_assets::SemVer& current) {
  auto feed = json::read<Feed>(document);
  if (!feed) return std::unexpected(UpdateFeedError::Unreadable{std::move(feed.error())});
  const auto version = desktop_assets::parse_semver(feed->version);
  if (!version) return std::unexpected(UpdateFeedError::Version{feed->version});
  if (feed->pub_date) {
    if (auto date = base::timefmt::parse_rfc3339(*feed->pub_date); !date)
      return std::unexpected(UpdateFeedError::PubDate{date.error()});
  }
  // The running version or an older one: nothing to offer, whatever else the feed says.
  if (desktop_assets::semver_order(*version, current) <= 0) return std::optional<UpdateOffer>();
  UpdateOffer offer;
  if (feed->platforms) {
    const auto entry = feed->platforms->find(std::string(update_platform));
    if (entry == feed->platforms->end()) return std::unexpected(UpdateFeedError::PlatformMissing{});
    offer.download_url = entry->second.url;
    offer.signature = entry->second.signature;
  } else if (feed->url && feed->signature) {
    offer.download_url = *feed->url;
    offer.signature = *feed->signature;
  } else {
    return std::unexpected(UpdateFeedError::NoDownload{});
  }
  offer.version = feed->version;
  offer.notes = feed->notes.value_or("");
  offer.pub_date = feed->pub_date;
  return offer;
}

}  // namespace orvane::desktop_updates::commands
