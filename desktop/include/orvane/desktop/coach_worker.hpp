// The Coach worker: the thread one desktop Coach session runs on. It loads the
// meeting's history, starts the coach engine, follows the final utterances the live
// transcript appends to the event log (never a microphone), turns the engine's outputs
// into surface changes with `copilot:state` and `copilot:nudge`, keeps
// `copilot-status.json` current, obeys `copilot.pause` and `copilot.stop`, and ends the
// session the same way on every path out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvane/config/config.hpp"
#include "orvane/copilot/status.hpp"
#include "orvane/copilot_coach/evidence_window.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/desktop/coach_surface.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop::commands {

// One session from start-up to its end. `run_coach_session` is the whole life; the
// steps are public so that one loop pass can be measured alone.
class CoachWorker {
 public:
  CoachWorker(CoachServices services, config::Config config, std::string goal,
              std::shared_ptr<storage::PidGuard> guard);
  CoachWorker(const CoachWorker&) = delete;
  CoachWorker& operator=(const CoachWorker&) = delete;
  ~CoachWorker();

  // The history, the engine, the cursor and the first status; false when a stop was
  // asked before the engine was built (the session then ends at once, writing nothing).
  bool start_up();
  // One pass of the loop, without its pause; false when `copilot.stop` ends the loop.
  bool pass();
  // Stops the engine, writes the stopped status, clears the controls, releases the
  // guard and finishes the session. Runs once; the destructor runs it when needed.
  void end();

  std::uint64_t cursor() const { return cursor_; }
  const copilot_coach::EvidenceWindow& window() const { return window_; }

 private:
  void read_pause_file();
  void follow_events();
  void handle(const copilot_coach::CopilotEvent& event);
  void check_health();
  void write_status(bool first);
  std::optional<std::string> limitation() const;
  bool hud_visible() const;

  CoachServices services_;
  config::Config config_;
  std::string goal_;
  std::shared_ptr<storage::PidGuard> guard_;
  std::shared_ptr<const copilot_coach::CopilotClock> clock_;
  std::string battle_card_;
  std::optional<std::string> history_limitation_;
  std::optional<std::string> model_limitation_;
  std::shared_ptr<const copilot_coach::CopilotModel> model_;
  std::unique_ptr<copilot_coach::CopilotRunner> runner_;
  std::uint64_t epoch_ = 0;
  copilot::MeetingMode mode_ = copilot::MeetingMode::Generic;
  std::uint64_t cursor_ = 0;
  copilot_coach::EvidenceWindow window_;
  copilot::CopilotState last_engine_ = copilot::CopilotState::Arming;
  bool paused_seen_ = false;
  copilot_coach::MonotonicInstant last_status_{};
  copilot::CopilotSessionStatus status_;
  copilot::CopilotHealth health_;
  bool ended_ = false;
};

// The worker's whole life on the calling thread: start-up, a pass every 200 ms while
// the stop flag is clear (tested once before the first pass and after each), the end.
void run_coach_session(const CoachServices& services, config::Config config, std::string goal,
                       std::shared_ptr<storage::PidGuard> guard);

}  // namespace orvane::desktop::commands
