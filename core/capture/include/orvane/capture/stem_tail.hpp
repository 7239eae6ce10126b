// Live transcription of a native call from its growing stems: both files are tailed
// while the recorder helper writes them, turned into one 16 kHz mono stream and fed to
// the recording's live transcript sidecar.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "orvane/capture/capture_steps.hpp"

namespace orvane::capture::stem_tail {

using capture::SidecarSender;

// The feeder body: header wait, polling every `poll`, final drain. Its counters and
// stage timings go to the log as the progress of "stem-feeder".
void tail_stems_into_live(const std::filesystem::path& voice, const std::optional<std::filesystem::path>& system,
                          SidecarSender sender, std::shared_ptr<std::atomic<bool>> stop,
                          std::chrono::milliseconds poll = std::chrono::milliseconds(250));

std::optional<std::thread> spawn_live_transcription_from_stems(const std::filesystem::path& voice,
                                                               const std::optional<std::filesystem::path>& system,
                                                               const config::Config& config,
                                                               std::shared_ptr<std::atomic<bool>> stop,
                                                               std::optional<copilot::RelayAttachment> attachment =
                                                                   std::nullopt);
bool finish_live_transcription(const std::shared_ptr<std::atomic<bool>>& stop, std::optional<std::thread> sidecar,
                               const std::filesystem::path& recording, std::chrono::milliseconds budget);

}  // namespace orvane::capture::stem_tail
