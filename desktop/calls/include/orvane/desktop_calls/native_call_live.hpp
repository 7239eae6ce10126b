// The live transcript drain at a native call's stop: the live transcript is completed
// from the ends of the recorded stems while the helper stops, before the recording is
// handed to processing. The stop side runs it beside the helper's stop and waits for
// its report within its own budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "orvane/capture/stop_handoff.hpp"

namespace orvane::desktop_calls::main {

// Once the helper reported its stems closed, or its output and the stems stood still
// for 0.4 s (at most 2 s), finishes the live transcription from the stem tails and
// reports how long it all took in whole milliseconds. A stop side that stopped waiting
// drops the report.
void run_live_drain(std::shared_ptr<const capture::stop_handoff::HelperStopProgress> progress,
                    std::vector<std::filesystem::path> stems, const std::function<void()>& finish_live_transcription,
                    std::promise<std::uint64_t> report);

}  // namespace orvane::desktop_calls::main
