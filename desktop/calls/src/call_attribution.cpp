// The microphone checker's client and the snapshot cache over it.
#include "orvane/desktop_calls/call_attribution.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/programs.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/capture_sections.hpp"
#include "orvane/desktop_state/line_child.hpp"

namespace orvane::desktop_calls::call_detect {

namespace fs = std::filesystem;

namespace {

// An answer is one short line; anything longer is not the checker speaking.
constexpr std::size_t line_limit = 64 * 1024;

}  // namespace

std::optional<fs::path> find_micprobe() { return base::programs::find("pellum-micprobe"); }

MicprobeClient::MicprobeClient(std::optional<fs::path> program, std::chrono::milliseconds answer_limit)
    : program_(std::move(program)), answer_limit_(answer_limit) {}

MicprobeClient::~MicprobeClient() { shut_down(); }

std::optional<pid_t> MicprobeClient::pid() const {
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

bool MicprobeClient::start() {
  if (!program_) return false;
  auto child = desktop_state::spawn_line_child(*program_, {"--serve-call-input"}, line_limit);
  if (!child) return false;
  pid_ = child->pid;
  input_ = child->input;
  lines_ = std::move(child->lines);
  return true;
}

void MicprobeClient::shut_down() {
  // Not yet reaped, so the pid is still ours to signal.
  if (pid_ > 0) (void)desktop_state::kill_and_reap(pid_);
  if (input_ >= 0) ::close(input_);
  pid_ = -1;
  input_ = -1;
  lines_.reset();
}

std::optional<AudioInputSnapshot> MicprobeClient::query(bool full) {
  if (pid_ <= 0 && !start()) return std::nullopt;
  std::optional<AudioInputSnapshot> answer;
  if (base::util::write_all_to_pipe(input_, full ? "full\n" : "device\n")) {
    const auto next = lines_->next(answer_limit_);
    if (const auto* line = std::get_if<std::string>(&next))
      answer = full ? read_call_input_snapshot(*line) : read_device_reply(*line);
  }
  if (!answer) shut_down();
  return answer;
}

std::optional<AudioInputSnapshot> read_device_reply(std::string_view line) {
  const std::string_view word = base::text::trim(line);
  if (word == "1") return AudioInputSnapshot{true, true, std::nullopt, std::nullopt};
  if (word == "0") return AudioInputSnapshot{false, false, std::set<std::uint32_t>{}, std::nullopt};
  if (word == "unknown") return AudioInputSnapshot{false, std::nullopt, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::vector<ProcessEntry> candidate_processes(const config::CallDetectionConfig& settings,
                                              const CallProcessTable& table, std::uint32_t self_pid) {
  std::set<std::uint32_t> pids;
  if (settings.offer_for_any_app) {
    for (const auto& entry : table.entries)
      if (entry.app_label && app_allowed(settings, *entry.app_label)) pids.insert(entry.pid);
  }
  for (const auto& app : native_call_apps(settings.apps)) pids.merge(call_app_process_ids(app, table));
  const auto own = own_process_tree(table, self_pid);
  std::vector<ProcessEntry> out;
  for (const auto& entry : table.entries)
    if (pids.contains(entry.pid) && !own.contains(entry.pid)) out.push_back(entry);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

AudioInputSnapshot idle_snapshot() { return {false, false, std::set<std::uint32_t>{}, std::nullopt}; }

DeviceState device_state(const AudioInputSnapshot& s) {
  if (!s.device_active) return DeviceState::Undetermined;
  return *s.device_active ? DeviceState::Active : DeviceState::Idle;
}

std::optional<bool> device_flag(DeviceState state) {
  if (state == DeviceState::Undetermined) return std::nullopt;
  return state == DeviceState::Active;
}

AudioInputSnapshot from_cache(const SnapshotCache& cache) {
  return {cache.mic_live, device_flag(cache.device), cache.input_pids, cache.output_pids};
}

}  // namespace

AudioInputSnapshot call_input_snapshot(const config::CallDetectionConfig& settings, const CallProcessTable& table,
                                       std::optional<SnapshotCache>& cache, Instant now, MicprobeClient& client,
                                       std::uint32_t self_pid) {
  auto candidates = candidate_processes(settings, table, self_pid);
  if (candidates.empty()) {
    cache.reset();
    return idle_snapshot();
  }
  const bool full = !cache || cache->candidates != candidates || now < cache->full_at ||
                    std::chrono::duration_cast<std::chrono::seconds>(now - cache->full_at).count() > 4;
  if (full) {
    const auto reply = client.query(true);
    SnapshotCache next;
    next.full_at = now;
    if (!reply) {
      next.candidates = std::move(candidates);
      cache = std::move(next);
      return {false, std::nullopt, std::nullopt, std::nullopt};
    }
    next.input_pids = reply->active_input_pids;
    next.output_pids = reply->active_output_pids;
    next.device = device_state(*reply);
    next.mic_live = reply->mic_live;
    // An idle device keeps no candidate list, so the next pass asks in full again.
    if (next.device != DeviceState::Idle) next.candidates = std::move(candidates);
    cache = std::move(next);
    return *reply;
  }
  const auto reply = client.query(false);
  if (reply && device_state(*reply) == DeviceState::Idle) {
    cache.reset();
    return idle_snapshot();
  }
  return from_cache(*cache);
}

}  // namespace orvane::desktop_calls::call_detect
