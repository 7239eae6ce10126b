// The pending deliveries: one record file and one lock file per delivery, so a record
// tells whether its process still lives (the lock dies with it) without any pid.
#include "orvane/events_automations/pending.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "digest.hpp"

namespace orvane::events_automations {

namespace fs = std::filesystem;
namespace util = base::util;

namespace {

constexpr std::string_view record_extension = ".json";
constexpr std::size_t record_budget = 64 * 1024;

// Callers hold the record's own lock around every read and write.
util::StateFile<PendingDelivery> record_file(const fs::path& path) {
  return {path, {.budget = record_budget, .locked = false}};
}

fs::path lock_path(const fs::path& record) {
  fs::path lock = record;
  lock.replace_extension(".lock");
  return lock;
}

// One name per webhook, meeting and revision; ids are not trusted as file names.
fs::path record_path(const fs::path& automations, const PendingDelivery& r) {
  const std::string key = sha256_hex(r.webhook_id + '\n' + r.meeting_id + '\n' + r.revision).substr(0, 32);
  return pending_dir(automations) / (key + std::string(record_extension));
}

// The lock at once, or none when another process holds it.
std::expected<std::optional<util::FileLock>, IoError> try_take(const fs::path& lock) {
  auto held = util::FileLock::take(lock, std::chrono::milliseconds(0));
  if (held) return std::optional<util::FileLock>(std::move(*held));
  if (held.error().kind() == IoErrorKind::TimedOut) return std::nullopt;
  return std::unexpected(std::move(held.error()));
}

// Whether a live process holds the lock; a missing lock file is held by nobody.
bool held_by_someone(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  util::UniqueFd owned(fd);
  auto free = util::try_lock(fd, util::LockKind::shared);
  if (free && *free) util::unlock(fd);
  return free && !*free;
}

}  // namespace

const json::Record<PendingDelivery>& PendingDelivery::json_record() {
  static const json::Record<PendingDelivery> r{"PendingDelivery",
                                               {
                                                   json::required("webhook_id", &PendingDelivery::webhook_id),
                                                   json::required("meeting_id", &PendingDelivery::meeting_id),
                                                   json::required("revision", &PendingDelivery::revision),
                                                   json::defaulted("meeting_title", &PendingDelivery::meeting_title),
                                                   json::required("note", &PendingDelivery::note),
                                                   json::required("since", &PendingDelivery::since),
                                                   json::defaulted("runs", &PendingDelivery::runs),
                                                   json::defaulted("attempts", &PendingDelivery::attempts, json::Write::unless_empty),
                                               }};
  return r;
}

fs::path pending_dir(const fs::path& automations) { return automations / "pending"; }

std::expected<std::optional<PendingClaim>, AutomationError> PendingClaim::start(const fs::path& automations,
                                                                              PendingDelivery record) {
  if (auto made = ensure_private_dir(pending_dir(automations)); !made) return std::unexpected(made.error());
  const fs::path path = record_path(automations, record);
  const auto cannot = [&](const IoError& e) { return automation_error(fmt::format("cannot write {}: {}", path.string(), e.text())); };
  auto lock = try_take(lock_path(path));
  if (!lock) return cannot(lock.error());
  if (!*lock) return std::optional<PendingClaim>();
  if (auto saved = record_file(path).save(record, util::StateLock{}); !saved) return cannot(saved.error());
  return std::optional<PendingClaim>(PendingClaim(path, std::move(**lock), std::move(record)));
}

std::optional<PendingClaim> PendingClaim::adopt(const fs::path& record_path) {
  auto lock = try_take(lock_path(record_path));
  if (!lock) {
    spdlog::warn("pending webhook delivery {} not resumed: {}", record_path.string(), lock.error().text());
    return std::nullopt;
  }
  if (!*lock) return std::nullopt;
  const auto file = record_file(record_path);
  auto loaded = file.load(util::StateLock{});
  if (!loaded) {
    spdlog::warn("pending webhook delivery {} not resumed: {}", record_path.string(), loaded.error().error().text());
    return std::nullopt;
  }
  if (loaded->kept)
    spdlog::warn("pending webhook delivery {} could not be read ({}); kept as {}", record_path.string(),
                 loaded->failure->error.text(), loaded->kept->string());
  if (!util::exists_no_follow(record_path)) {
    (void)(*lock)->remove();
    return std::nullopt;
  }
  return PendingClaim(record_path, std::move(**lock), std::move(loaded->value));
}

std::expected<void, AutomationError> PendingClaim::save(PendingDelivery next) {
  if (auto saved = record_file(path_).save(next, util::StateLock{}); !saved)
    return automation_error(fmt::format("cannot write {}: {}", path_.string(), saved.error().text()));
  record_ = std::move(next);
  return {};
}

std::expected<void, AutomationError> PendingClaim::count_run() {
  PendingDelivery next = record_;
  ++next.runs;
  return save(std::move(next));
}

std::expected<void, AutomationError> PendingClaim::attempt_started() {
  PendingDelivery next = record_;
  next.attempts.emplace_back(unanswered_attempt);
  return save(std::move(next));
}

std::expected<void, AutomationError> PendingClaim::attempt_ended(std::string outcome) {
  PendingDelivery next = record_;
  if (next.attempts.empty()) next.attempts.emplace_back();
  next.attempts.back() = std::move(outcome);
  return save(std::move(next));
}

void PendingClaim::finish() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    spdlog::warn("pending webhook delivery {} not removed: {}", path_.string(), IoError::last_os_error().text());
  (void)util::fsync_dir(path_.parent_path());
  (void)lock_.remove();
}

std::vector<fs::path> pending_records(const fs::path& automations) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(pending_dir(automations), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // A name from a dot on is a record's staging file, which a stop in mid-write leaves.
    if (path.extension() != record_extension || path.filename().string().starts_with('.')) continue;
    if (out.size() == pending_scan_cap) {
      spdlog::warn("more than {} pending webhook deliveries in {}; the rest wait for a later run", pending_scan_cap,
                   pending_dir(automations).string());
      break;
    }
    out.push_back(path);
  }
  std::ranges::sort(out);
  return out;
}

std::vector<PendingState> list_pending(const fs::path& automations) {
  std::vector<PendingState> out;
  for (const auto& path : pending_records(automations)) {
    auto found = record_file(path).read();
    if (found.exists && found.value) out.push_back({std::move(*found.value), held_by_someone(lock_path(path))});
  }
  return out;
}

}  // namespace orvane::events_automations
