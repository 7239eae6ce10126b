#include "commands/download.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <variant>

#include "app/output.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
namespace models = transcribe::speech_models;

namespace {

constexpr double mib = 1'048'576.0;

CliError failed(std::string_view why) {
  return CliError(fmt::format("download failed: {}. Check your internet connection.", why));
}

}  // namespace

CliError download_failure(const models::DownloadError& error) {
  using E = models::DownloadError;
  const auto& v = error.value;
  if (const auto* e = std::get_if<E::LockOpen>(&v))
    return CliError::from_io(e->error).context(fmt::format("failed to open model setup lock at {}", e->path.string()));
  if (const auto* e = std::get_if<E::LockWait>(&v))
    return CliError::from_io(e->error).context(fmt::format("failed to lock model setup at {}", e->path.string()));
  if (std::holds_alternative<E::ClientUnavailable>(v)) return failed("could not start the HTTP client");
  if (const auto* e = std::get_if<E::Transfer>(&v)) return failed(e->client_text);
  if (std::holds_alternative<E::Status>(v)) return failed(error.text());
  if (const auto* e = std::get_if<E::NoResponse>(&v))
    return failed(fmt::format("no response within {} seconds", e->limit.count()));
  if (const auto* e = std::get_if<E::Temporary>(&v)) return CliError::from_io(e->error);
  if (const auto* e = std::get_if<E::Finish>(&v)) return CliError::from_io(e->error);
  if (const auto* e = std::get_if<E::DigestMismatch>(&v))
    return CliError(fmt::format(
        "downloaded file from {} does not match its published {} ({} expected, {} received); it was removed.", e->url,
        models::digest_name(e->kind), e->expected, e->received));
  if (const auto* e = std::get_if<E::Rename>(&v))
    return CliError(fmt::format("failed to save model: {}", e->error.text()));
  return CliError(error.text());
}

namespace {

// "205/466 MB", or "205 MB" when the length is not known.
std::string bytes_text(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return fmt::format("{:.0f} MB", done / mib);
  return fmt::format("{:.0f}/{:.0f} MB", done / mib, total / mib);
}

}  // namespace

models::Progress download_progress(StderrProgress& shown) {
  // Off a terminal the command's own "Downloading ..." line is the stage line.
  if (!shown.terminal()) return {};
  shown.line().stage("  Downloading");
  return [&shown](std::uint64_t done, std::uint64_t total) {
    shown.line().advance(static_cast<double>(done), static_cast<double>(total), bytes_text(done, total));
  };
}

CliResult<models::ModelsLock> lock_models(const fs::path& models_dir) {
  auto lock = models::ModelsLock::acquire(models_dir);
  if (!lock) return std::unexpected(download_failure(lock.error()));
  return std::move(*lock);
}

CliResult<> download_model_file(const models::ModelsLock& lock, const std::string& url, const std::string& file_name,
                                const std::optional<std::string>& sha1, const DownloadLimits& limits) {
  const fs::path destination = lock.dir() / file_name;
  err(fmt::format("  From: {}\n  To:   {}\n", url, destination.string()));
  models::ModelDownload request{url, file_name, std::nullopt, std::nullopt, limits};
  if (sha1) request.digest = models::Digest{models::DigestKind::Sha1, *sha1};
  auto saved = [&] {
    StderrProgress shown;  // gone, and its line with it, before the outcome is told
    return models::download_model(lock, request, download_progress(shown));
  }();
  if (!saved) return std::unexpected(download_failure(saved.error()));
  std::error_code ec;
  const auto size = fs::file_size(destination, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  err(fmt::format("  Done! Saved ({:.1f} MB)\n", size / mib));
  return {};
}

CliResult<std::string> file_sha1(const fs::path& path) {
  auto digest = models::file_digest(path, models::DigestKind::Sha1);
  if (!digest) return std::unexpected(CliError::from_io(digest.error()));
  return std::move(*digest);
}

}  // namespace orvane::cli_app
