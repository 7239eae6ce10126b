// The self-updater's check and the size probe of an offered archive. On Linux the
// updater is ours: the update feed ("latest.json" at the https address the build
// names, PELLUM_UPDATE_ENDPOINT) is fetched through the one HTTP client (https only, at
// most 1 MiB, 10 s), its entry for "linux-x86_64" taken, and its version offered only
// when it is newer than the running one. Installing an offer is not here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_updates/update_error.hpp"
#include "orvane/desktop_updates/update_feed_error.hpp"

namespace orvane::desktop_updates::commands {

// The key of this platform in the feed's `platforms` object.
inline constexpr std::string_view update_platform = "linux-x86_64";
inline constexpr std::chrono::seconds update_feed_time_limit{10};
inline constexpr std::uint64_t update_feed_size_limit = 1u << 20;

struct UpdaterSettings {
  // The feed addresses, tried in order until one answers; the build names at most one.
  std::vector<std::string> endpoints;
  // The minisign public key (base64) archives must verify against.
  std::string pubkey;
  std::string current_version;
  // Certificates to trust instead of the system's (a test server's).
  std::optional<std::filesystem::path> ca_file{};
};

// From the build settings and the running version.
UpdaterSettings updater_settings(const desktop_assets::Settings& settings);

// What a check offers.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;  // the release notes; empty when the feed gave none
  std::string download_url;
  std::string signature;  // base64 minisign signature of the archive
  std::optional<std::string> pub_date;
};

class Updater {
 public:
  // No offer (the feed's version is not newer, or the feed answered 204), an offer, or
  // why the check failed.
  std::expected<std::optional<UpdateOffer>, UpdateError> check() const;

  const std::string& current_version() const { return settings_.current_version; }
  const std::optional<std::filesystem::path>& ca_file() const { return settings_.ca_file; }

 private:
  friend std::expected<Updater, UpdateError> build_updater(const UpdaterSettings& settings);
  Updater(UpdaterSettings settings, desktop_assets::SemVer current)
      : settings_(std::move(settings)), current_(std::move(current)) {}

  UpdaterSettings settings_;
  desktop_assets::SemVer current_;
};

// Fails "no update endpoint configured" when the build names no feed, and likewise for
// a feed that is not https, a missing public key or a running version that is not a
// semantic version.
std::expected<Updater, UpdateError> build_updater(const UpdaterSettings& settings);

// A feed document read against the running version: the offer, none, or the failure
// ("the platform `linux-x86_64` was not found in the response `platforms` object",
// "invalid value for `pub_date`: ...", ...).
std::expected<std::optional<UpdateOffer>, UpdateFeedError> read_update_feed(std::string_view document,
                                                                            const desktop_assets::SemVer& current);

// The archive's announced length: a HEAD request (User-Agent "pellum-updater") whose
// answer is 2xx with a decimal Content-Length that fits 64 bits; nothing otherwise.
std::optional<std::uint64_t> probe_update_size(std::string_view url,
                                               const std::optional<std::filesystem::path>& ca_file = std::nullopt);

}  // namespace orvane::desktop_updates::commands
