// The live transcript drain worker of a native call's stop.
#include "orvane/desktop_calls/native_call_live.hpp"

namespace orvane::desktop_calls::main {

namespace {
using namespace std::chrono_literals;
using Clock = capture::stop_handoff::Clock;
}  // namespace

void run_live_drain(std::shared_ptr<const capture::stop_handoff::HelperStopProgress> progress,
                    std::vector<std::filesystem::path> stems, const std::function<void()>& finish_live_transcription,
                    std::promise<std::uint64_t> report) {
  const auto start = Clock::now();
  (void)capture::stop_handoff::wait_for_stems_closed_or_settled(*progress, stems, 400ms, 2s);
  if (finish_live_transcription) finish_live_transcription();
  progress.reset();
  stems.clear();
  const auto elapsed = Clock::now() - start;
  report.set_value(elapsed <= Clock::duration::zero()
                       ? 0
                       : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

}  // namespace orvane::desktop_calls::main
