// The meeting view's change rows over the application state's change slot, and its
// speaker rows over the correction store and the vocabulary file.
#include "orvane/desktop_library/meeting_edit_rows.hpp"

#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/meeting_resummarize.hpp"
#include "orvane/desktop_library/speaker_confirmation.hpp"
#include "orvane/desktop_library/summary_errors.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;

commands::MeetingEditServices meeting_edit_services(const MeetingEditRowServices& services) {
  return {services.settings, services.runtime};
}

commands::ResummarizeMeetingServices resummarize_meeting_services(const MeetingEditRowServices& services) {
  commands::ResummarizeMeetingServices resummarize;
  resummarize.settings = services.settings;
  resummarize.runtime = services.runtime;
  resummarize.summary_error_code = [](const ResummarizeError& error, const config::Config& config) {
    return summary_errors::summary_error_code(error, config);
  };
  return resummarize;
}

void bind_meeting_edit_rows(dd::Rows& rows, const MeetingEditRowServices& services) {
  const auto edits = meeting_edit_services(services);
  const auto resummarize = resummarize_meeting_services(services);
  rows.bind("cmd_update_meeting_section",
            dd::command(dd::key<std::string>("path"), dd::key<std::string>("heading"), dd::key<std::string>("expected"),
                        dd::key<std::string>("content"), dd::state<desktop_state::AppState>(),
                        [edits](const std::string& path, const std::string& heading, const std::string& expected,
                                const std::string& content, const std::shared_ptr<desktop_state::AppState>& state) {
                          return commands::update_meeting_section(state->resummarize_slot, edits, path, heading,
                                                                  expected, content);
                        }));
  rows.bind(
      "cmd_annotate_meeting",
      dd::command(dd::key<std::string>("path"), dd::key<std::string>("text"), dd::state<desktop_state::AppState>(),
                  [edits](const std::string& path, const std::string& text,
                          const std::shared_ptr<desktop_state::AppState>& state) {
                    return commands::annotate_meeting(state->resummarize_slot, edits, path, text);
                  }));
  rows.bind("cmd_resummarize_meeting",
            dd::command(dd::key<std::string>("path"), dd::optional_key<std::string>("languageOverride"),
                        dd::optional_key<std::string>("template"), dd::state<desktop_state::AppState>(),
                        [resummarize](const std::string& path, const std::optional<std::string>& language,
                                      const std::optional<std::string>& template_choice,
                                      const std::shared_ptr<desktop_state::AppState>& state) {
                          return commands::resummarize_meeting(*state, resummarize, path, language, template_choice);
                        }));
  rows.bind("cmd_confirm_speaker",
            dd::command(dd::key<std::string>("meetingPath"), dd::key<std::string>("speakerLabel"),
                        dd::key<std::string>("name"),
                        [settings = services.settings](const std::string& path, const std::string& label,
                                                       const std::string& name) {
                          return commands::confirm_speaker(*settings, path, label, name);
                        }));
  rows.bind("cmd_remember_vocabulary_person",
            dd::command(dd::key<std::string>("name"), [](const std::string& name) -> dd::Answer {
              auto remembered = commands::remember_vocabulary_person(transcribe::vocabulary::vocabulary_path(), name);
              if (!remembered) return dd::answer_error(remembered.error().text());
              return dd::answer_record(commands::to_json(*remembered));
            }));
}

}  // namespace orvane::desktop_library
