// The updater's check over the HTTP client, and the size probe, whose Content-Length
// is read by the downloader's own parser.
#include "orvane/desktop_updates/updater.hpp"

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/http/client.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::desktop_updates::commands {
namespace {

bool https_address(std::string_view url) {
  return url.size() > 8 && base::text::equals_ignore_ascii_case(url.substr(0, 8), "https://");
}

http::Limits https_limits() {
  http::Limits limits{update_feed_time_limit, update_feed_size_limit};
  limits.redirects = {true, 5};
  return limits;
}

}  // namespace

UpdaterSettings updater_settings(const desktop_assets::Settings& settings) {
  return {settings.updater.endpoints, settings.updater.pubkey, settings.version, std::nullopt};
}

std::expected<Updater, UpdateError> build_updater(const UpdaterSettings& settings) {
  if (settings.endpoints.empty() || settings.endpoints.front().empty())
    return std::unexpected(UpdateError::NoEndpoint{});
  for (const auto& endpoint : settings.endpoints)
    if (!https_address(endpoint)) return std::unexpected(UpdateError::EndpointNotHttps{endpoint});
  if (base::text::blank(settings.pubkey)) return std::unexpected(UpdateError::NoPublicKey{});
  auto current = desktop_assets::parse_semver(settings.current_version);
  if (!current) return std::unexpected(UpdateError::RunningVersion{settings.current_version});
  return Updater(settings, std::move(*current));
}

std::expected<std::optional<UpdateOffer>, UpdateError> Updater::check() const {
  // Each address in turn; the last one's failure is the answer.
  UpdateError failure = UpdateError::NoEndpoint{};
  for (const auto& endpoint : settings_.endpoints) {
    http::Request request{endpoint};
    request.headers = {{"Accept", "application/json"}};
    request.https_only = true;
    request.ca_file = settings_.ca_file;
    auto answer = http::send(request, https_limits());
    if (!answer) {
      failure = UpdateError::Feed{std::move(answer.error())};
      continue;
    }
    if (answer->body_failure) {
      failure = UpdateError::Feed{std::move(*answer->body_failure)};
      continue;
    }
    if (answer->status == 204) return std::optional<UpdateOffer>();
    if (answer->status < 200 || answer->status > 299) {
      failure = UpdateError::FeedStatus{answer->status};
      continue;
    }
    auto offer = read_update_feed(answer->body, current_);
    if (!offer) return std::unexpected(std::move(offer.error()));
    if (*offer) (*offer)->current_version = settings_.current_version;
    return std::move(*offer);
  }
  return std::unexpected(failure);
}

std::optional<std::uint64_t> probe_update_size(std::string_view url,
                                               const std::optional<std::filesystem::path>& ca_file) {
  http::Request request{std::string(url)};
  request.head = true;
  request.headers = {{"User-Agent", "pellum-updater"}};
  request.https_only = true;
  request.ca_file = ca_file;
  const auto answer = http::send(request, https_limits());
  if (!answer || answer->body_failure || answer->status < 200 || answer->status > 299) return std::nullopt;
  const auto length = answer->header("content-length");
  if (!length) return std::nullopt;
  return transcribe::speech_models::parse_content_length(*length);
}

}  // namespace orvane::desktop_updates::commands
