#include "orvane/agents_import/palette.hpp"

#include <cstdio>

#include "orvane/agents/palette_recents.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::agents_import::palette {

namespace ap = agents::palette;
using S = ap::PaletteState;

namespace {

// Someone holds "dictation.pid"; a file nobody holds is cleaned on the way.
bool dictation_pid_alive() { return storage::pid::holder(base::data_dir() / base::data_files::dictation_pid).has_value(); }

}  // namespace

std::string_view activity_state_name(ActivityState state) {
  switch (state) {
    case ActivityState::idle: return "idle";
    case ActivityState::recording: return "recording";
    case ActivityState::stopping: return "stopping";
    case ActivityState::processing: return "processing";
  }
  return "idle";
}

const json::Record<PaletteUiContext>& PaletteUiContext::json_record() {
  static const json::Record<PaletteUiContext> r{
      "PaletteUiContext",
      {
          json::optional("currentMeeting", &PaletteUiContext::current_meeting, json::Write::unless_empty),
          json::optional("selectedText", &PaletteUiContext::selected_text, json::Write::unless_empty),
      }};
  return r;
}

ActivityState app_activity_state(const AppFlags& flags) {
  if (flags.recording) return flags.stopping ? ActivityState::stopping : ActivityState::recording;
  if (flags.processing || storage::pid::read_processing_status().processing) return ActivityState::processing;
  const auto active = jobs::display_jobs(std::nullopt, false);
  if (!active.empty()) return ActivityState::processing;
  // Another program (the command line) may be the one recording.
  return jobs::pid::status_with_active_jobs(active).recording ? ActivityState::recording : ActivityState::idle;
}

PaletteStates palette_states(const AppFlags& flags, const std::optional<PaletteUiContext>& context) {
  PaletteStates states;
  const auto activity = app_activity_state(flags);
  if (activity == ActivityState::recording || activity == ActivityState::stopping) states.add(S::recording);
  if (flags.live_transcript ||
      storage::pid::holder(base::data_dir() / base::data_files::live_transcript_pid))
    states.add(S::live_transcript);
  if (flags.dictation || dictation_pid_alive()) states.add(S::dictation);
  if (note::sensitive::is_active()) states.add(S::sensitive_meeting);
  if (context && context->current_meeting) states.add(S::current_meeting);
  return states;
}

PaletteList palette_list(const PaletteApp& app, const std::optional<PaletteUiContext>& context) {
  const auto states = palette_states(app.flags, context);
  PaletteList list;
  for (const auto& command : ap::commands())
    if (ap::offered(command, states)) list.commands.push_back(&command);
  // Recents are shown whatever is offered now: the window decides what to do with them.
  list.recents = ap::RecentsStore::load(ap::recents_path()).recognised();
  return list;
}

json::Json palette_list_json(const PaletteList& list) {
  json::Json commands = json::Json::array();
  for (const auto* c : list.commands) {
    json::Json keywords = json::Json::array();
    for (const auto k : c->keywords) keywords.push_back(std::string(k));
    commands.push_back({{"id", std::string(ap::action_id(c->id.action))},
                        {"title", std::string(c->title)},
                        {"description", std::string(c->description)},
                        {"keywords", std::move(keywords)},
                        {"section", std::string(ap::section_name(c->section))},
                        {"input", std::string(ap::input_name(c->input))}});
  }
  json::Json recents = json::Json::array();
  for (const auto& r : list.recents) recents.push_back(ap::action_json(r));
  return {{"commands", std::move(commands)}, {"recents", std::move(recents)}};
}

DispatchResult palette_execute(const PaletteApp& app, const std::optional<PaletteUiContext>& context,
                               const ActionId& action) {
  const PaletteUiContext ui = context.value_or(PaletteUiContext{});
  const ActionId chosen = action;
  // A program that hands in no dispatcher runs no action rather than throwing.
  if (!app.dispatch_action) return agents_import_error("This program cannot run palette actions.");
  auto result = app.dispatch_action(ui, chosen);
  if (!result) return result;  // a failed action is never a recent one
  const auto path = ap::recents_path();
  auto store = ap::RecentsStore::load(path);
  if (auto saved = store.push_and_save(chosen, path); !saved)
    std::fputs(fmt::format("[palette] could not persist recents: {}\n", saved.error().text()).c_str(), stderr);
  return result;
}

}  // namespace orvane::agents_import::palette
