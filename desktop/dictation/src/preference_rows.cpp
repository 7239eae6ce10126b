// The dictation settings page's rows.
#include "orvane/desktop_dictation/dictation_preference_rows.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dictation/correction_slot.hpp"

namespace orvane::desktop_dictation {

namespace dd = desktop_dispatch;
namespace de = dictation_experience;

void bind_dictation_preference_rows(dd::Rows& rows, const DictationPreferenceRowServices& services) {
  rows.bind("cmd_dictation_preferences",
            dd::command([prefs = services.preferences] { return de::dictation_preferences(prefs); }));
  rows.bind("cmd_save_dictation_preferences",
            dd::command(dd::key<de::Preferences>("preferences"), [prefs = services.preferences](de::Preferences p) {
              return de::save_dictation_preferences(prefs, p);
            }));
  rows.bind("cmd_dictation_devices", dd::command([settings = services.preferences.settings, probes = services.devices] {
              return de::dictation_devices(*settings, probes);
            }));
  rows.bind("cmd_test_dictation_microphone", dd::command([test = services.mic_test] {
              return commands::mic_test_state().start(test);
            }));
  rows.bind("cmd_stop_dictation_mic_test", dd::command([] { commands::stop_dictation_mic_test(); }));
  rows.bind("cmd_pending_field_correction", dd::command([] {
              const auto candidate = text_insertion::correction_slot().take();
              if (!candidate) return nlohmann::json(nullptr);
              return nlohmann::json::array({candidate->inserted, candidate->corrected});
            }));
  rows.bind("cmd_dictation_rewrite",
            dd::command(dd::key<std::string>("text"), dd::key<std::string>("instruction"),
                        [rewrite = services.rewrite, runtime = services.runtime](std::string text,
                                                                                 std::string instruction) {
                          // Up to 45 seconds on the network: not on a task worker.
                          dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
                          if (pool == nullptr) return commands::local_rewrite(rewrite, text, instruction);
                          return pool
                              ->blocking([rewrite, text = std::move(text), instruction = std::move(instruction)] {
                                return commands::local_rewrite(rewrite, text, instruction);
                              })
                              .get();
                        }));
}

}  // namespace orvane::desktop_dictation
