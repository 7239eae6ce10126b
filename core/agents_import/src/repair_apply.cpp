// The applying half of the import repair, in three waves that each finish before the
// next: the backup folder, a copy of every planned note, then per note the guarded
// rewrite, the rename and the space that follows it. A failure in the first two waves
// ends the run before any note is touched; one in the third costs only that note.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "orvane/agents_import/import_repair.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/note/handed_ids.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "repair_rename.hpp"

namespace orvane::agents_import::repair {

namespace fs = std::filesystem;
namespace markdown = note::markdown;
namespace policy_fs = storage::policy_fs;
namespace spaces = calendar::meeting_spaces;

const json::Record<SkippedImport>& SkippedImport::json_record() {
  static const json::Record<SkippedImport> r{"SkippedImport", {
      json::required("path", &SkippedImport::path),
      json::required("reason", &SkippedImport::reason)}};
  return r;
}

const json::Record<RepairedImport>& RepairedImport::json_record() {
  static const json::Record<RepairedImport> r{"RepairedImport", {
      json::required("path", &RepairedImport::path),
      json::optional("newPath", &RepairedImport::newPath, json::Write::unless_empty),
      json::required("title", &RepairedImport::title),
      json::required("changes", &RepairedImport::changes),
      json::defaulted("warnings", &RepairedImport::warnings, json::Write::unless_empty)}};
  return r;
}

const json::Record<RepairReport>& RepairReport::json_record() {
  static const json::Record<RepairReport> r{"RepairReport", {
      json::required("dryRun", &RepairReport::dryRun),
      json::required("scanned", &RepairReport::scanned),
      json::required("repaired", &RepairReport::repaired),
      json::required("unchanged", &RepairReport::unchanged),
      json::required("skipped", &RepairReport::skipped),
      json::optional("backupDir", &RepairReport::backupDir, json::Write::unless_empty)}};
  return r;
}

namespace {

constexpr std::string_view no_backup_folder = "Could not create the backup folder; nothing was changed.";
constexpr std::string_view no_backup = "Could not back up; nothing was changed.";
constexpr std::string_view backup_taken = "The backup folder already has these files; choose another.";
constexpr std::string_view left_as_is = "It changed while repairing, or could not be saved; left as is.";
constexpr std::size_t collision_limit = 1000;

std::string display(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

std::string random_hex() {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t got = 0; got < bytes.size();) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::expected<void, IoError> sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

// The copy is written whole under a unique 0600 name beside its place, synced, and
// only then put under its name without replacing anything: no half-written copy is
// ever left under a note's name.
std::expected<void, std::string_view> write_copy(const fs::path& copy, std::string_view text) {
  if (!base::util::make_dirs(copy.parent_path(), 0700)) return std::unexpected(no_backup);
  base::util::UniqueFd dir(::open(copy.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(no_backup);
  const std::string temp = fmt::format(".import-repair-{}.tmp", random_hex());
  base::util::UniqueFd fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(no_backup);
  const auto discard = [&](std::string_view sentence) -> std::expected<void, std::string_view> {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return std::unexpected(sentence);
  };
  if (::fchmod(fd.get(), 0600) != 0 || !base::util::write_all(fd.get(), text) || !sync_fd(fd.get()) || !fd.close())
    return discard(no_backup);
  auto moved = move_no_replace(dir.get(), temp, copy.filename().native());
  if (!moved) return discard(no_backup);
  if (*moved == Moved::Taken) return discard(backup_taken);
  if (!sync_fd(dir.get())) return std::unexpected(no_backup);
  return {};
}

// The copy keeps the note's place below the meetings folder. The walk joined that
// place to the folder's own text, so the text is taken off again as it was given.
std::expected<void, std::string_view> back_up(const fs::path& backup, const fs::path& meetings, const PlanItem& item) {
  std::string_view root = meetings.native();
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  const std::string_view note = item.candidate.path.native();
  if (!note.starts_with(root) || note.size() <= root.size() + 1 || note[root.size()] != '/')
    return std::unexpected(no_backup);
  return write_copy(backup / fs::path(note.substr(root.size() + 1)), item.candidate.text);
}

bool same_file_at(int dir, const std::string& name, int handle) {
  struct stat named{};
  struct stat held{};
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(handle, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool entry_exists(int dir, const std::string& name) {
  struct stat st{};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The note moved to the new name, or the first free "<stem>-<n>.md"; none when the
// name already names the note itself (nothing to move). The note must still be the
// file that holds `written`, and every name tried is locked as a note's name first.
std::expected<std::optional<fs::path>, AgentsImportError> rename_note(const fs::path& path, const std::string& new_name,
                                                                      std::string_view written) {
  const fs::path folder = path.parent_path();
  const std::string name = path.filename().native();
  // The folder is bound by its real path (the meetings folder may be a link); the
  // note's new path is reported below the folder as given.
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return agents_import_error(IoError::from_error_code(ec).text());
  auto directory = policy_fs::BoundRecoveryDirectory::bind_existing(real);
  if (!directory) return agents_import_error(directory.error().text());
  auto note = directory->bind_exact_file(name);
  if (!note) return agents_import_error(note.error().text());
  auto taken = note->try_lock_exclusive();
  if (!taken) return agents_import_error(taken.error().text());
  if (!*taken) return agents_import_error("the note is being changed");
  if (auto matches = markdown::bound_file_matches(*note, written); !matches) return agents_import_error(matches.error().text());

  const std::string stem = new_name.substr(0, new_name.find(".md"));
  for (std::size_t n = 1; n <= collision_limit; ++n) {
    const std::string candidate = n == 1 ? new_name : fmt::format("{}-{}.md", stem, n);
    if (candidate == name || same_file_at(directory->current(), candidate, note->handle().get())) return std::nullopt;
    auto claim = note::MeetingMutation::lock(folder / candidate, false);
    if (!claim) {
      if (std::holds_alternative<MarkdownError::ConcurrentModification>(claim.error().value) ||
          entry_exists(directory->current(), candidate))
        continue;
      return agents_import_error(claim.error().text());
    }
    if (auto still = note->attest_visible_identity_without_digest(); !still) return agents_import_error(still.error().text());
    auto moved = move_no_replace(directory->current(), name, candidate);
    if (!moved) return agents_import_error(moved.error().text());
    if (*moved == Moved::Taken) continue;
    if (auto synced = directory->sync(); !synced)
      spdlog::warn("import repair: the folder of a renamed meeting could not be synced error={}", synced.error().text());
    return folder / candidate;
  }
  return agents_import_error("file name collision limit reached");
}

void apply_item(const PlanItem& item, const fs::path& meetings, RepairReport& report) {
  const Candidate& c = item.candidate;
  {
    auto held = note::MeetingMutation::existing(c.path);
    auto rewritten = held ? markdown::atomic_rewrite_preserving_mode_guarded(*held, item.new_text, c.text)
                          : std::expected<void, MarkdownError>(std::unexpected(held.error()));
    if (!rewritten) {
      spdlog::warn("import repair: could not rewrite a meeting error={}", rewritten.error().text());
      report.skipped.push_back({display(c.path), std::string(left_as_is)});
      return;
    }
  }
  RepairedImport entry{display(c.path), std::nullopt, c.frontmatter.title, c.changes, {}};
  if (item.new_name) {
    auto renamed = rename_note(c.path, *item.new_name, item.new_text);
    if (!renamed) {
      spdlog::warn("import repair: kept the old file name error={}", renamed.error().text());
    } else if (*renamed) {
      entry.newPath = display(**renamed);
      entry.changes.emplace_back("file name");
      std::error_code ec;
      if (fs::exists(spaces::store_path(meetings), ec))
        if (auto followed = spaces::move_meeting(meetings, c.path, **renamed); !followed) {
          spdlog::warn("import repair: a renamed meeting lost its space error={}", followed.error().message);
          entry.warnings.push_back(
              fmt::format("Renamed, but its space or dismissed suggestion could not follow: {}", followed.error().message));
        }
      // The ids handed out for it name it at its new place, so a copy beside it is the newcomer.
      if (auto followed = markdown::follow_moved_note(meetings, c.path, **renamed); !followed) {
        spdlog::warn("import repair: the ids handed out for a renamed meeting could not follow it error={}",
                     followed.error().text());
        entry.warnings.push_back(
            fmt::format("Renamed, but the ids handed out for it could not follow: {}", followed.error().text()));
      }
    }
  }
  report.repaired.push_back(std::move(entry));
}

}  // namespace

std::expected<RepairReport, AgentsImportError> repair_imports(const config::Config& config, const RepairOptions& options) {
  const fs::path& meetings = config.output_dir;
  RepairPlan plan = plan_repairs(meetings, options);
  RepairReport report{options.dry_run, plan.scanned, {}, plan.unchanged, std::move(plan.skipped), std::nullopt};
  if (options.dry_run) {
    for (const PlanItem& item : plan.items) {
      RepairedImport entry{display(item.candidate.path), std::nullopt, item.candidate.frontmatter.title,
                           item.candidate.changes, {}};
      if (item.new_name) {
        entry.newPath = display(item.candidate.path.parent_path() / *item.new_name);
        entry.changes.emplace_back("file name");
      }
      report.repaired.push_back(std::move(entry));
    }
    return report;
  }
  if (plan.items.empty()) return report;

  const fs::path backup = options.backup_dir.value_or(
      meetings / default_backup_folder / base::timefmt::format_stamp(base::timefmt::to_local(base::timefmt::Clock::now())));
  if (auto made = base::util::make_dirs(backup, 0700); !made) {
    spdlog::warn("import repair: could not create the backup folder error={}", made.error().text());
    return agents_import_error(std::string(no_backup_folder));
  }
  for (const PlanItem& item : plan.items)
    if (auto copied = back_up(backup, meetings, item); !copied) return agents_import_error(std::string(copied.error()));
  report.backupDir = display(backup);
  for (const PlanItem& item : plan.items) apply_item(item, meetings, report);
  return report;
}

}  // namespace orvane::agents_import::repair
