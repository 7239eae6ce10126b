// The dictation settings page's rows: preferences, devices, the microphone test, the
// pending dictionary suggestion, and the local edit of dictated text.
#pragma once

#include <functional>

#include "orvane/desktop_dictation/dictation_mic_test.hpp"
#include "orvane/desktop_dictation/dictation_preferences.hpp"
#include "orvane/desktop_dictation/local_rewrite.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"

namespace orvane::desktop_dictation {

struct DictationPreferenceRowServices {
  dictation_experience::PreferencesServices preferences;
  dictation_experience::DeviceProbes devices;
  commands::MicTestServices mic_test;
  commands::LocalRewriteServices rewrite;
  // The table's runtime; unset or null, the local edit's request runs on the task's own
  // worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// "cmd_dictation_preferences" -> `DictationPreferencesReply`;
// "cmd_save_dictation_preferences" {preferences} -> null or the refusal;
// "cmd_dictation_devices" -> `DictationDevices`;
// "cmd_test_dictation_microphone" -> null or the refusal; "cmd_stop_dictation_mic_test" -> null;
// "cmd_pending_field_correction" -> [inserted, corrected] once, else null;
// "cmd_dictation_rewrite" {text, instruction} -> `LocalRewrite` or the refusal.
void bind_dictation_preference_rows(desktop_dispatch::Rows& rows, const DictationPreferenceRowServices& services);

}  // namespace orvane::desktop_dictation
