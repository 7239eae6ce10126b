#include "orvane/speakers/voice_data_deletion.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "voice_store_triggers.hpp"

namespace orvane::speakers::voice {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view sidecar_suffix = ".embeddings";

constexpr std::string_view wipe_sql = R"sql(
DROP TRIGGER IF EXISTS voice_samples_prevent_delete;
DROP TRIGGER IF EXISTS voice_samples_prevent_content_update;
DROP TRIGGER IF EXISTS voice_samples_prevent_rerevoke;
)sql";

std::string run_suffix() {
  const auto ns = std::chrono::duration_cast<std::chrono::duration<__int128, std::nano>>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::int64_t fitted = ns > std::numeric_limits<std::int64_t>::max() ? 0 : static_cast<std::int64_t>(ns);
  return fmt::format("{}-{}", ::getpid(), fitted);
}

// Regular files named "*.embeddings" below the folder, never through a link under it;
// entries that cannot be read are passed over.
std::vector<fs::path> collect_sidecars(const fs::path& meetings) {
  std::vector<fs::path> out;
  std::error_code ec;
  (void)fs::status(meetings, ec);
  if (ec) return out;
  fs::recursive_directory_iterator it(meetings, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    if (base::text::to_valid_utf8(it->path().filename().native()).ends_with(sidecar_suffix)) out.push_back(it->path());
  }
  if (ec) spdlog::warn("voice data deletion: meetings folder walk stopped early: {}", ec.message());
  std::ranges::sort(out);
  out.erase(std::ranges::unique(out).begin(), out.end());
  return out;
}

// Never over an existing file; a file system without renameat2 gets link and unlink.
std::expected<void, IoError> move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(IoError::last_os_error());
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  if (::unlink(from.c_str()) != 0) {
    const IoError error = IoError::last_os_error();
    (void)::unlink(to.c_str());
    return std::unexpected(error);
  }
  return {};
}

struct Staged {
  fs::path original;
  fs::path staged;
};

// Newest first; a file that is gone or cannot move back is passed over.
void restore(const std::vector<Staged>& staged) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(it->staged, ec))) continue;
    if (auto moved = move_no_replace(it->staged, it->original); !moved)
      spdlog::warn("voice data deletion: could not move {} back: {}", it->staged.string(), moved.error().text());
  }
}

VoiceResult<std::uint64_t> delete_rows(storage::sqlite::Connection& db, std::string_view table) {
  if (auto e = db.exec(fmt::format("DELETE FROM {};", table)); !e) return std::unexpected(e.error());
  return static_cast<std::uint64_t>(db.changes());
}

// The wipe under exclusive access: no other connection may hold the store (its locks
// and the frames it has not checkpointed would be lost with the log files), and after
// the commit the log is folded back and truncated while the lock is still ours.
VoiceResult<VoiceDataDeletionReport> wipe(storage::sqlite::Connection& db) {
  VoiceDataDeletionReport report;
  if (auto e = db.exec("PRAGMA secure_delete=ON;"); !e) return std::unexpected(e.error());
  if (auto e = db.exec("PRAGMA locking_mode=EXCLUSIVE;"); !e) return std::unexpected(e.error());
  if (auto e = db.exec("BEGIN EXCLUSIVE;"); !e) return std::unexpected(e.error());
  if (auto e = db.exec(std::string(wipe_sql)); !e) return std::unexpected(e.error());
  auto active = delete_rows(db, "voice_active_profiles");
  if (!active) return std::unexpected(active.error());
  auto samples = delete_rows(db, "voice_samples");
  if (!samples) return std::unexpected(samples.error());
  auto profiles = delete_rows(db, "voice_profiles");
  if (!profiles) return std::unexpected(profiles.error());
  if (auto e = db.exec(std::string(voice_sample_triggers)); !e) return std::unexpected(e.error());
  if (auto e = db.exec("COMMIT;"); !e) return std::unexpected(e.error());
  if (auto e = db.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !e) return std::unexpected(e.error());
  report.active_profile_rows = *active;
  report.sample_rows = *samples;
  report.profile_rows = *profiles;
  return report;
}

}  // namespace

std::string sidecar_staging_name(std::string_view file_name, std::string_view suffix, std::size_t index) {
  const std::string_view name = base::text::valid_utf8(file_name) ? file_name : std::string_view("voice-sidecar");
  return fmt::format(".{}.orvane-delete-{}-{}.embeddings", name, suffix, index);
}

VoiceResult<VoiceDataDeletionReport> delete_all_voice_data(const config::Config& config) {
  return delete_all_voice_data_at(config.output_dir, db_path());
}

VoiceResult<VoiceDataDeletionReport> delete_all_voice_data_at(const fs::path& meetings, const fs::path& database) {
  const std::string suffix = run_suffix();
  const std::vector<fs::path> sidecars = collect_sidecars(meetings);

  std::vector<Staged> staged;
  for (std::size_t i = 0; i < sidecars.size(); ++i) {
    const fs::path& path = sidecars[i];
    const fs::path target = path.parent_path() / sidecar_staging_name(path.filename().native(), suffix, i);
    voice_deletion_seam::reach(fmt::format("stage {}", i));
    if (auto moved = move_no_replace(path, target); !moved) {
      restore(staged);
      return std::unexpected(moved.error());
    }
    staged.push_back({path, target});
  }

  if (database.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(database.parent_path(), ec);
    if (ec) {
      restore(staged);
      return std::unexpected(IoError::from_error_code(ec));
    }
  }
  const fs::path logs[2] = {fs::path(database.native() + "-wal"), fs::path(database.native() + "-shm")};
  bool present[2] = {false, false};
  VoiceDataDeletionReport report;
  {
    auto db = open_db_at(database);
    if (!db) {
      restore(staged);
      return std::unexpected(db.error());
    }
    auto wiped = wipe(*db);
    if (!wiped) {
      if (!db->autocommit()) (void)db->exec("ROLLBACK;");
      restore(staged);
      return std::unexpected(wiped.error());
    }
    report = *wiped;
    for (int k = 0; k < 2; ++k) present[k] = base::util::exists_no_follow(logs[k]);
  }  // closing the last connection lets SQLite remove the log files itself

  for (const auto& s : staged) {
    std::error_code ec;
    if (!fs::remove(s.staged, ec) && ec) return std::unexpected(IoError::from_error_code(ec));
  }
  report.sidecar_files = staged.size();

  // Only now, after exclusive access and the truncating checkpoint, may a leftover go.
  for (int k = 0; k < 2; ++k) {
    if (base::util::exists_no_follow(logs[k])) {
      std::error_code ec;
      if (!fs::remove(logs[k], ec) && ec) return std::unexpected(IoError::from_error_code(ec));
      present[k] = true;
    }
    report.wal_files += present[k] ? 1 : 0;
  }
  return report;
}

}  // namespace orvane::speakers::voice
