// Who a call application shows as speaking: a reading of its windows' accessibility
// trees, within a node and time budget, parsed into (name, kind of sign) observations,
// and a tracker that turns the stream of observations into finished speaking spans.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/platform/call_windows.hpp"
#include "orvane/speakers/active_speaker_events.hpp"

namespace orvane::speakers::active_speaker {

enum class CallApp : std::uint8_t { Zoom, Teams, GoogleMeet };
std::string_view display_name(CallApp app);
std::optional<CallApp> detect_call_app(std::string_view bundle_id, std::optional<std::string_view> window_title);
bool is_browser_bundle(std::string_view bundle_id);
bool needs_manual_accessibility(std::string_view bundle_id);

struct AxNode {
  std::optional<std::string> role, subrole, title, description, value, identifier;
  std::vector<std::string> class_list;
  std::vector<AxNode> children;
};

struct CallWindowSnapshot {
  CallApp app = CallApp::Zoom;
  AxNode root;
};

struct AxWalkBudget {
  static constexpr std::size_t max_nodes = 1500;
  static constexpr std::chrono::milliseconds max_time{150};
  std::size_t nodes = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool allows() const { return nodes < max_nodes && std::chrono::steady_clock::now() - started < max_time; }
};

using Observation = std::pair<std::string, SignalKind>;

// None when the platform is not trusted or no call window is open.
std::optional<CallWindowSnapshot> snapshot_call_windows(platform::Accessibility& ax);
std::optional<CallWindowSnapshot> read_call_app_windows(platform::Accessibility& ax, int pid, std::string_view bundle_id,
                                                        AxWalkBudget& budget);
std::vector<Observation> parse_active_speakers(const CallWindowSnapshot& snapshot);
std::optional<Observation> speaking_name(std::string_view text);
std::optional<std::string> clean_display_name(std::string_view text);

class ActiveSpeakerTracker {
 public:
  ActiveSpeakerTracker(std::optional<std::string> app, std::uint64_t hold_ms) : app_(std::move(app)), hold_ms_(hold_ms) {}
  std::vector<ActiveSpeakerEvent> observe(std::uint64_t now_ms, const std::vector<Observation>& observations);
  std::vector<ActiveSpeakerEvent> finish(std::uint64_t now_ms);
  // The application named in the events closed from now on.
  void set_app(std::optional<std::string> app) { app_ = std::move(app); }

 private:
  ActiveSpeakerEvent close(const Observation& key, std::uint64_t start, std::uint64_t last_seen, std::uint64_t now) const;
  std::optional<std::string> app_;
  std::uint64_t hold_ms_;
  std::map<Observation, std::pair<std::uint64_t, std::uint64_t>> active_;
};

}  // namespace orvane::speakers::active_speaker
