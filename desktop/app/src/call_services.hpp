// Call detection in the running program: the process's one detector (the loop, the
// call-end step and the prompt share it) and the loop's services over the program.
#pragma once

#include <memory>

#include "orvane/desktop_call_prompts/call_gates.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

// Made at the first call: the checker beside the program, this process's /proc.
std::shared_ptr<desktop_calls::call_detect::CallDetector> program_call_detector();

// The loop's services: the settings file, the recording flags, this program's own
// microphone captures, the windows' events, the notifications and the automatic
// recording's gate. The prompt, the room offers and the call-end step join them where
// this build has them.
desktop_calls::call_detect::DetectionLoopServices detection_loop_services(const RowServices& services);

// The gate a detected call passes to be recorded on its own: the settings, the consent
// disclosure, the call capture plan, the capture gate and the recording's start.
desktop_call_prompts::commands::AutoRecordServices auto_record_services(const RowServices& services);

// Fills the set-up's call-detection slot with the loop over those services.
void add_call_detection_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);

}  // namespace orvane::desktop_app
