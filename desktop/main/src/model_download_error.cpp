// The texts of a failed model download.
#include "orvane/desktop_main/model_download_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_main/model_downloads.hpp"
#include "orvane/http/client.hpp"

namespace orvane::desktop_main::commands {

namespace {

namespace models = transcribe::speech_models;

constexpr std::uint64_t bytes_per_mib = 1'048'576;

std::string ended_early(std::uint64_t bytes, std::string_view name) {
  return fmt::format("Download ended early at {} MB. Run: pellum setup --model {}", bytes / bytes_per_mib, name);
}

std::string download_failure(const models::DownloadError& error, std::string_view name) {
  if (const auto* status = std::get_if<models::DownloadError::Status>(&error.value))
    return fmt::format("Download failed with status {}", http::status_text(status->status));
  if (const auto* shorter = std::get_if<models::DownloadError::Short>(&error.value))
    return ended_early(shorter->received, name);
  return fmt::format("Download failed: {}", error.text());
}

}  // namespace

std::string ModelDownloadError::text() const {
  if (const auto* e = std::get_if<UnsupportedModel>(&value)) {
    std::string names;
    for (std::string_view name : downloadable_models) names += (names.empty() ? "" : ", ") + std::string(name);
    return fmt::format("Unsupported model: {}. Choose one of: {}", e->name, names);
  }
  if (std::holds_alternative<Busy>(value)) return "A model download is already in progress.";
  if (const auto* e = std::get_if<Pinned>(&value)) return e->error.text();
  if (const auto* e = std::get_if<FolderNotMade>(&value)) return e->error.text();
  if (const auto* e = std::get_if<Locked>(&value)) return e->error.text();
  if (const auto* e = std::get_if<Download>(&value)) return download_failure(e->error, e->name);
  if (const auto* e = std::get_if<Short>(&value)) return ended_early(e->size, e->name);
  if (const auto* e = std::get_if<NotRemoved>(&value))
    return fmt::format("Could not remove the incomplete model at {}: {}", e->path.string(), e->error.text());
  if (const auto* e = std::get_if<Install>(&value)) return e->error.text();
  return fmt::format("Download stopped unexpectedly: {}", std::get<Stopped>(value).why);
}

}  // namespace orvane::desktop_main::commands
