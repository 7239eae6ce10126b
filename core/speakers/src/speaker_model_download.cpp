// The speaker model installation: the folder and its lock, the installed-file check, one
// file's steps over the model downloader, and the order of checks around them.
#include "orvane/speakers/speaker_model_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/http/url.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::speakers::speaker_setup {

namespace fs = std::filesystem;
namespace models = transcribe::speech_models;

namespace {

constexpr char lock_name[] = ".speaker-download.lock";
constexpr std::chrono::seconds connect_limit{20};
// One file's request, its body included.
constexpr std::chrono::seconds file_limit{300};
constexpr long redirect_limit = 5;

using Kind = SpeakerModelStep::Kind;

std::unexpected<SpeakerModelError> fail(std::string_view sentence) {
  return std::unexpected<SpeakerModelError>(SpeakerModelError::Message{std::string(sentence)});
}

std::shared_ptr<spdlog::logger> log() { return base::diag::logger("orvane_core::speaker_models"); }

// One installation's plan and caller.
struct Run {
  const SpeakerModelPlan& plan;
  const SpeakerModelInstall& how;

  void step(Kind kind, std::string_view file_name, std::uint64_t done = 0,
            std::optional<std::uint64_t> total = std::nullopt) const {
    if (how.step) how.step(SpeakerModelStep{kind, file_name, done, total});
  }
  bool allowed(std::string_view url) const {
    return how.allowed_url ? how.allowed_url(url) : is_allowed_model_url(url);
  }
};

// The folder opened without following a link, when it is there; a folder that is not
// there holds no model.
std::expected<std::optional<base::util::UniqueFd>, SpeakerModelError> open_existing(const fs::path& folder) {
  base::util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) return std::optional(std::move(dir));
  if (errno == ENOENT) return std::nullopt;
  return fail("Could not safely open the speaker model folder.");
}

// Each file's size when it stands, none when it must be fetched.
std::expected<std::vector<std::optional<std::uint64_t>>, SpeakerModelError> inspect_plan(const Run& run) {
  auto dir = open_existing(run.plan.model_path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::vector<std::optional<std::uint64_t>> sizes;
  for (const auto& file : run.plan.files) {
    if (!*dir) {
      sizes.emplace_back();
      continue;
    }
    auto size = inspect_installed_model((*dir)->get(), file.file_name);
    if (!size) return std::unexpected(std::move(size.error()));
    sizes.push_back(*size);
  }
  return sizes;
}

models::ModelDownload request_of(const Run& run, const ModelFolder& folder, const PinnedModelFile& file) {
  models::DownloadLimits limits;
  limits.connect = connect_limit;
  limits.total = file_limit;
  limits.https_only = true;
  limits.ca_file = run.how.ca_file;
  limits.max_redirects = redirect_limit;
  limits.allow_redirect = [&run](std::string_view url) { return run.allowed(url); };
  models::ModelDownload request{file.url, file.file_name, std::nullopt,
                                models::Digest{models::DigestKind::Sha256, file.sha256}, std::move(limits)};
  request.accepted = models::SizeRange{diarize::model_file_min_bytes, diarize::model_file_max_bytes};
  request.refuse_pages = true;
  // A whole file that took the name meanwhile stands; anything else there is refused.
  request.keep_destination = [&folder, &file]() -> std::expected<bool, models::DownloadError> {
    auto kept = inspect_installed_model(folder.dir.get(), file.file_name);
    if (!kept) return std::unexpected(models::DownloadError::Destination{kept.error().text()});
    return kept->has_value();
  };
  return request;
}

// One missing file, fetched under the folder's lock; whether it had to be.
std::expected<bool, SpeakerModelError> install_file(const Run& run, const ModelFolder& folder,
                                                    const PinnedModelFile& file) {
  auto installed = inspect_installed_model(folder.dir.get(), file.file_name);
  if (!installed) return std::unexpected(std::move(installed.error()));
  if (*installed) return false;
  if (!http::parse_url(file.url)) return fail("The built-in speaker model catalog has an invalid URL.");
  if (!run.allowed(file.url)) return fail("The built-in speaker model source is unsupported.");
  run.step(Kind::fetching, file.file_name);
  log()->info("downloading speaker model {} from {}", file.file_name, file.url);
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  auto saved = models::download_into(folder.path, request_of(run, folder, file),
                                     [&](std::uint64_t received, std::uint64_t declared) {
                                       done = received;
                                       total = declared == 0 ? std::nullopt : std::optional(declared);
                                       run.step(Kind::receiving, file.file_name, done, total);
                                     });
  if (!saved) {
    log()->warn("speaker model {} was not installed: {}", file.file_name, saved.error().text());
    return std::unexpected(SpeakerModelError::Download{std::move(saved.error())});
  }
  run.step(Kind::installed, file.file_name, done, total);
  return true;
}

// The files still missing, under the folder's lock, which goes when this returns.
std::expected<std::vector<InstalledModelFile>, SpeakerModelError> fetch_missing(const Run& run) {
  auto folder = lock_model_folder(run.plan.model_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::vector<bool> fetched;
  for (const auto& file : run.plan.files) {
    auto done = install_file(run, *folder, file);
    if (!done) return std::unexpected(std::move(done.error()));
    fetched.push_back(*done);
  }
  std::vector<InstalledModelFile> files;
  for (std::size_t i = 0; i < run.plan.files.size(); ++i) {
    const auto& name = run.plan.files[i].file_name;
    auto size = inspect_installed_model(folder->dir.get(), name);
    if (!size || !*size) return fail("Speaker model installation is incomplete. Try again.");
    files.push_back({name, **size, fetched[i]});
  }
  return files;
}

}  // namespace

std::expected<ModelFolder, SpeakerModelError> lock_model_folder(const fs::path& folder) {
  // Owner-only from the start: the folder holds what the speaker stage loads and runs.
  if (!base::util::make_dirs(folder, 0700)) return fail("Could not create the speaker model folder.");
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fail("Could not resolve the speaker model folder.");
  base::util::UniqueFd dir(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail("Could not safely open the speaker model folder.");
  base::util::UniqueFd lock(
      ::openat(dir.get(), lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock.get() < 0) return fail("Could not lock speaker model installation.");
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return fail("Could not inspect speaker model lock.");
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return std::unexpected(SpeakerModelError::Busy{});
  if (auto locked = base::util::try_lock(lock.get(), base::util::LockKind::exclusive); !locked || !*locked)
    return std::unexpected(SpeakerModelError::Busy{});
  // Under the lock nobody else writes here: what a killed download left can go.
  models::remove_leftover_temporaries(resolved);
  return ModelFolder{std::move(resolved), std::move(dir), std::move(lock)};
}

std::expected<std::optional<std::uint64_t>, SpeakerModelError> inspect_installed_model(int dir_fd,
                                                                                       std::string_view file_name) {
  if (file_name.find('\0') != std::string_view::npos) return fail("Invalid model filename.");
  const std::string name(file_name);
  base::util::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail("Speaker model destination could not be opened safely.");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Could not inspect speaker model destination.");
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    return fail("Speaker model destination is linked or not a regular file.");
  // The diarizer's loader takes no other size (diarize::read_model_file).
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < diarize::model_file_min_bytes || size > diarize::model_file_max_bytes) return std::nullopt;
  return size;
}

std::expected<std::vector<InstalledModelFile>, SpeakerModelError> install_speaker_models(
    const SpeakerModelPlan& plan, const SpeakerModelInstall& how) {
  const Run run{plan, how};
  auto sizes = inspect_plan(run);
  if (!sizes) return std::unexpected(std::move(sizes.error()));
  std::vector<InstalledModelFile> present;
  SpeakerModelError::NotPinned unpinned{plan.model_path, {}};
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const auto& file = plan.files[i];
    if (const auto size = (*sizes)[i]) {
      run.step(Kind::present, file.file_name, *size);
      present.push_back({file.file_name, *size, false});
    } else if (!file.pinned()) {
      unpinned.files.push_back(file.file_name);
    }
  }
  if (present.size() == plan.files.size()) return present;
  // A file is fetched only with the digest it must match: without one nothing is fetched.
  if (!unpinned.files.empty()) return std::unexpected(std::move(unpinned));
  return fetch_missing(run);
}

}  // namespace orvane::speakers::speaker_setup
