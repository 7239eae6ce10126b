// The library's delete command over the shell's question, the capture gates, the change
// slot and the deletion's file work on the blocking pool.
#include "orvane/desktop_library/meeting_archive.hpp"

#include <fmt/format.h>

#include <future>
#include <thread>

#include "orvane/base/i18n.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/finished_output.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/desktop_recording/recording_stop.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/meeting_delete/recovery.hpp"

namespace orvane::desktop_library::commands {

namespace {

namespace dd = desktop_dispatch;
namespace mdel = note::meeting_delete;

dd::Answer refused(const std::string& path, bool with_audio, std::string_view message) {
  return to_json_value(mdel::recovery_error(std::filesystem::path(path), with_audio, message));
}

// Shows the question and waits for the answer on this task's thread; the main loop
// keeps running meanwhile. An answer that cannot be had is a failure text.
std::expected<bool, std::string> ask(const DeleteMeetingServices& services, std::string_view display, bool audio) {
  desktop_state::Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr) return std::unexpected("The question could not be shown: no window is open.");
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  auto asked = shell->ask_ok_cancel(base::i18n::tr("Archive Meeting"), archive_question(display, audio),
                                    [answer](bool ok) { answer->set_value(ok); });
  if (!asked) return std::unexpected(asked.error().text());
  return answered.get();
}

bool recording_running(desktop_state::AppState& state, const NoteDiscardServices& services) {
  if (services.recording_running) return services.recording_running();
  return state.recording_active->load() || desktop_main::commands::live_recording_owner();
}

// The same text, or the same path component by component.
bool same_note(const std::string& recorded, const std::string& path) {
  return recorded == path || std::filesystem::path(recorded) == std::filesystem::path(path);
}

// Stops the recording whose note this is and waits for it to end. One that is still
// running when the wait is over keeps its capture: the note it writes is not ours to
// delete under a live recorder.
std::expected<void, LibraryError> request_stop(desktop_state::AppState& state, const NoteDiscardServices& services) {
  if (services.request_stop) return services.request_stop();
  if (auto stopped = desktop_recording::commands::stop_recording_now(state, {}); !stopped)
    return std::unexpected(LibraryError::RecordingNotStopped{stopped.error().text()});
  return {};
}

// The discard names the capture this program records now: a recording of another
// process is stopped, never discarded here, and no request outlives the stop it went with.
std::expected<void, LibraryError> stop_recording_of(desktop_state::AppState& state,
                                                    const NoteDiscardServices& services) {
  const std::uint64_t capture = state.discard_capture->running();
  state.discard_capture->ask(capture);
  if (auto stopped = request_stop(state, services); !stopped) {
    state.discard_capture->withdraw(capture);
    return stopped;
  }
  if (services.refresh_capture_indicators) services.refresh_capture_indicators();
  const auto until = std::chrono::steady_clock::now() + services.stop_wait;
  while (recording_running(state, services)) {
    if (std::chrono::steady_clock::now() >= until) {
      state.discard_capture->withdraw(capture);
      return std::unexpected(LibraryError::StillRecording{});
    }
    std::this_thread::sleep_for(services.poll);
  }
  return {};
}

}  // namespace

std::expected<void, LibraryError> run_note_discard(desktop_state::AppState& state, const NoteDiscardServices& services,
                                                   const std::string& path) {
  if (recording_running(state, services)) {
    const auto recorded = services.recording_note ? services.recording_note() : jobs::session_notes::recording_note();
    if (recorded && same_note(*recorded, path))
      if (auto stopped = stop_recording_of(state, services); !stopped) return stopped;
  }
  const std::filesystem::path note(path);
  const auto key = services.work.meeting_share_key ? services.work.meeting_share_key(note) : std::nullopt;
  const config::Config config = services.work.settings->load();
  if (auto discarded = jobs::new_note::discard(config, note); !discarded)
    return std::unexpected(LibraryError::NotDiscarded{std::move(discarded.error())});
  if (key && services.work.forget_share) services.work.forget_share(*key);
  if (base::text::valid_utf8(path)) (void)desktop_recording::commands::take_latest_output(*state.latest_output, path);
  return {};
}

std::string archive_question(std::string_view display, bool audio) {
  if (!audio) return fmt::format("Archive \"{}\"?\nIt will be moved to the archive folder.", display);
  return fmt::format("Archive \"{}\" and its audio recording?\nThey will be moved to the archive folder.", display);
}

bool has_audio_beside(const std::filesystem::path& note) {
  const std::filesystem::path sidecar = note::meeting_embeddings_sidecar_path(note);
  std::error_code ec;
  for (const std::filesystem::path& candidate : note::meeting_audio_artifact_paths(note))
    if (candidate != sidecar && candidate != note &&
        std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
      return true;
  return false;
}

dd::Answer to_json_value(const mdel::DeleteError& error) {
  auto value = mdel::delete_error_json(error);
  if (!value) return dd::failure_text(value.error().text());
  return {false, json::dump(*value)};
}

dd::Answer delete_meeting(desktop_state::AppState& state, const DeleteMeetingServices& services,
                          const std::string& path, bool with_audio, bool force) {
  const std::filesystem::path given(path);
  const std::string display = given.has_filename() ? base::text::to_valid_utf8(given.stem().native()) : "";
  if (!force) {
    // The question names the audio only where there is audio to move with the note.
    auto agreed = ask(services, display, with_audio && has_audio_beside(given));
    if (!agreed) return dd::failure_text(agreed.error());
    if (!*agreed) return dd::success("\"Cancelled\"");
  }
  auto gate = desktop_recording::shortcut_manager::gate_meeting_delete(
      desktop_recording::shortcut_manager::shortcut_capture_until(), state);
  if (!gate) return refused(path, with_audio, gate.error().text());
  auto slot = desktop_state::commands::claim_resummarize_slot(state.resummarize_slot, given);
  if (!slot) return refused(path, with_audio, slot.error().text());  // the gate's claim goes with `gate`

  MeetingDeleteRequest request{path, with_audio, force, display};
  auto work = [&state, request, work = services.work,
               claims = std::make_shared<MeetingDeleteClaims>(MeetingDeleteClaims{std::move(*gate), std::move(*slot)})] {
    return run_meeting_delete(request, std::move(*claims), state, work);
  };
  std::expected<std::string, mdel::DeleteError> answer;
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  try {
    answer = pool != nullptr ? pool->blocking(std::move(work)).get() : work();
  } catch (const std::exception& e) {
    return refused(path, with_audio, fmt::format("Delete task failed: {}", e.what()));
  }
  if (!answer) return to_json_value(answer.error());
  return dd::answer_tree(nlohmann::json(*answer));
}

}  // namespace orvane::desktop_library::commands

namespace orvane::desktop_library {

void bind_meeting_archive_rows(desktop_dispatch::Rows& rows, const commands::DeleteMeetingServices& services,
                               const commands::NoteDiscardServices& discard) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_delete_meeting", dd::command(dd::key<std::string>("path"), dd::key<bool>("withAudio"),
                                              dd::key<bool>("force"), dd::state<desktop_state::AppState>(),
                                              [services](const std::string& path, bool with_audio, bool force,
                                                         const std::shared_ptr<desktop_state::AppState>& state) {
                                                return commands::delete_meeting(*state, services, path, with_audio,
                                                                                force);
                                              }));
  rows.bind(
      "cmd_discard_note",
      dd::command(dd::key<std::string>("path"), dd::state<desktop_state::AppState>(),
                  [discard, runtime = services.runtime](
                      const std::string& path, const std::shared_ptr<desktop_state::AppState>& state) -> dd::Answer {
                    auto work = [state, discard, path] { return commands::run_note_discard(*state, discard, path); };
                    dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
                    std::expected<void, commands::LibraryError> done;
                    try {
                      done = pool != nullptr ? pool->blocking(std::move(work)).get() : work();
                    } catch (const std::exception& e) {
                      return dd::failure_text(fmt::format("Discard task failed: {}", e.what()));
                    }
                    if (!done) return dd::failure_text(done.error().text());
                    return dd::success("null");
                  }));
}

}  // namespace orvane::desktop_library
