// The safety guard's checks, in order: disk, time limit, silence.
#include "orvane/capture/safety_guard.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"

namespace orvane::capture {
namespace {

SafetyAction notice(std::string message) { return {SafetyAction::Kind::Notice, std::move(message), std::nullopt}; }
SafetyAction warning(std::string message) { return {SafetyAction::Kind::Warning, std::move(message), std::nullopt}; }
SafetyAction auto_stop(std::string message, AutoStopReason reason) {
  return {SafetyAction::Kind::AutoStop, std::move(message), reason};
}

std::filesystem::path extend_sentinel_path() { return base::data_dir() / base::data_files::extend_sentinel; }

}  // namespace

std::string_view reason_name(AutoStopReason reason) {
  switch (reason) {
    case AutoStopReason::Silence: return "Silence";
    case AutoStopReason::TimeCapReached: return "TimeCapReached";
    case AutoStopReason::DiskSpaceLow: return "DiskSpaceLow";
  }
  return "";
}

RecordingSafetyGuard::RecordingSafetyGuard(const config::RecordingConfig& config, std::filesystem::path path, Now now,
                                           FreeSpace free_space)
    : now_(now ? std::move(now) : Now(&Clock::now)),
      free_space_(free_space ? std::move(free_space) : FreeSpace(&available_disk_space_mb)),
      path_(std::move(path)),
      started_at_(now_()),
      last_disk_check_at_(started_at_),
      silence_reminder_secs_(config.silence_reminder_secs),
      silence_auto_stop_secs_(config.silence_auto_stop_secs),
      max_duration_secs_(config.max_duration_secs),
      min_disk_space_mb_(config.min_disk_space_mb),
      silence_threshold_(config.silence_threshold) {}

std::uint64_t RecordingSafetyGuard::secs_since(Clock::time_point then) const {
  const auto t = now();
  if (t < then) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t - then).count());
}

std::optional<SafetyAction> RecordingSafetyGuard::check_disk() {
  if (min_disk_space_mb_ == 0) return std::nullopt;
  std::uint64_t interval = 60;
  if (last_free_mb_) interval = *last_free_mb_ < 500 ? 2 : *last_free_mb_ < 1000 ? 10 : 60;
  if (secs_since(last_disk_check_at_) < interval) return std::nullopt;
  last_disk_check_at_ = now();
  const auto free_mb = free_space_(path_);
  if (!free_mb) return std::nullopt;
  last_free_mb_ = free_mb;
  if (*free_mb < min_disk_space_mb_) {
    return auto_stop(fmt::format("Disk space critically low ({}MB remaining). Recording auto-stopped to prevent data loss.",
                                 *free_mb),
                     AutoStopReason::DiskSpaceLow);
  }
  return std::nullopt;
}

std::optional<SafetyAction> RecordingSafetyGuard::check_time() {
  if (max_duration_secs_ == 0) return std::nullopt;
  const auto e = secs_since(started_at_);
  if (e >= max_duration_secs_) {
    return auto_stop(fmt::format("Recording reached the {}-hour time limit. Auto-stopped and processing.",
                                 max_duration_secs_ / 3600),
                     AutoStopReason::TimeCapReached);
  }
  const auto lead = (max_duration_secs_ + 9) / 10;
  if (e >= max_duration_secs_ - lead && !time_warning_sent_) {
    time_warning_sent_ = true;
    return warning(fmt::format("Recording will auto-stop in {} minutes (time limit).",
                               std::max<std::uint64_t>((max_duration_secs_ - e) / 60, 1)));
  }
  return std::nullopt;
}

SafetyAction RecordingSafetyGuard::check_silence(std::uint32_t level, bool call_active) {
  if (silence_reminder_secs_ == 0 && silence_auto_stop_secs_ == 0) return {};
  if (level > silence_threshold_) {
    if (silence_started_at_) reset_silence();
    return {};
  }
  if (!silence_started_at_) silence_started_at_ = now();
  const auto s = secs_since(*silence_started_at_);
  const bool hold = mode == GuardMode::CallIntent && call_active;
  const auto limit = mode == GuardMode::CallIntent ? silence_auto_stop_secs_ * 2 : silence_auto_stop_secs_;
  if (silence_auto_stop_secs_ == 0 || hold || s < limit) {
    if (silence_reminder_secs_ == 0 || hold || reminders_sent_ > 2) return {};
    static constexpr std::uint64_t factors[] = {1, 3, 6};
    if (s < silence_reminder_secs_ * factors[reminders_sent_]) return {};
    ++reminders_sent_;
    return notice(s <= 119 ? fmt::format("No audio detected for {} seconds. Still recording.", s)
                           : fmt::format("No audio detected for {} minutes. Still recording.", s / 60));
  }
  if (!autostop_warned_at_) {
    autostop_warned_at_ = now();
    return warning(fmt::format("No audio for {} minutes. Auto-stopping in 1 minute unless audio resumes.", s / 60));
  }
  if (secs_since(*autostop_warned_at_) >= 60) {
    return auto_stop(fmt::format("No audio for {} minutes. Recording auto-stopped and processing.", s / 60),
                     AutoStopReason::Silence);
  }
  return {};
}

SafetyAction RecordingSafetyGuard::check(std::uint32_t level, bool call_active) {
  if (auto a = check_disk()) return *a;
  if (auto a = check_time()) return *a;
  return check_silence(level, call_active);
}

SafetyAction RecordingSafetyGuard::check_time_and_disk() {
  if (auto a = check_disk()) return *a;
  if (auto a = check_time()) return *a;
  return {};
}

void RecordingSafetyGuard::reset_silence() {
  reminders_sent_ = 0;
  silence_started_at_.reset();
  autostop_warned_at_.reset();
}

std::optional<std::uint64_t> available_disk_space_mb(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (!std::filesystem::is_directory(path, ec)) {
    target = path.parent_path();
    if (target.empty()) target = "/";
  }
  struct statvfs st{};
  if (::statvfs(target.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize / (1u << 20);
}

std::expected<void, IoError> write_extend_sentinel() {
  auto fd = base::util::shared_file::open(extend_sentinel_path(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = base::util::write_all(fd->get(), "extend"); !written) return written;
  return fd->close();
}

bool check_and_clear_extend_sentinel() {
  const auto path = extend_sentinel_path();
  if (!base::util::shared_file::present(path)) return false;
  (void)base::util::shared_file::remove(path);
  return true;
}

}  // namespace orvane::capture
