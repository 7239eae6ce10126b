// The dictation history's rows: each copy and paste answers its outcome as the
// "dictation:insertion" payload, so the pages show it like a delivery.
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"

namespace orvane::desktop_dictation {

namespace dd = desktop_dispatch;
namespace dc = commands;
using Outcome = std::expected<desktop_state::text_insertion::InsertionOutcome, dc::HistoryError>;

namespace {

// Keys in the payload's order, not sorted.
dd::Answer payload(const desktop_state::text_insertion::InsertionOutcome& outcome) {
  return dd::answer_record(text_insertion::insertion_payload(outcome));
}

std::expected<dd::Answer, dc::HistoryError> payload(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return payload(*outcome);
}

}  // namespace

void bind_dictation_history_rows(dd::Rows& rows, const dc::HistoryServices& services) {
  const auto id_key = [] { return dd::key<std::string>("id"); };
  rows.bind("cmd_copy_dictation", dd::command(id_key(), [services](const std::string& id) {
              return payload(dc::copy_dictation(services, id));
            }));
  rows.bind("cmd_copy_raw_dictation", dd::command(id_key(), [services](const std::string& id) {
              return payload(dc::copy_raw_dictation(services, id));
            }));
  rows.bind("cmd_copy_pre_command_dictation", dd::command(id_key(), [services](const std::string& id) {
              return payload(dc::copy_pre_command_dictation(services, id));
            }));
  // The console's Copy buttons: the text they show, onto the clipboard as it is.
  rows.bind("cmd_copy_dictation_text",
            dd::command(dd::key<std::string>("text"), [](const std::string& text) -> std::expected<void, std::string> {
              if (text.empty() || text.size() > 65536)
                return std::unexpected(std::string("Choose non-empty text up to 65,536 characters."));
              if (auto copied = desktop_main::text_insertion::copy_with_board(text); !copied)
                return std::unexpected(copied.error().text());
              return {};
            }));
  rows.bind("cmd_copy_last_dictation", dd::command([services] { return payload(dc::copy_last_dictation(services)); }));
  rows.bind("cmd_restore_raw_last_dictation",
            dd::command([services] { return payload(dc::restore_raw_last_dictation(services)); }));
  rows.bind("cmd_copy_dictation_again", dd::command([services] { return payload(dc::copy_dictation_again(services)); }));
  rows.bind("cmd_delete_dictation_history_record",
            dd::command(id_key(), [](const std::string& id) { return dc::delete_dictation_history_record(id); }));
  rows.bind("cmd_delete_dictation_audio",
            dd::command(id_key(), [](const std::string& id) { return dc::delete_dictation_audio(id); }));

  rows.bind("cmd_repaste_dictation", dd::command(id_key(), [services](const std::string& id) {
              return payload(dc::repaste_dictation(services, id));
            }));
  rows.bind("cmd_paste_last_dictation", dd::command([services] { return payload(dc::paste_last_dictation(services)); }));
  rows.bind("cmd_show_dictation_history", dd::command([services] { dc::show_dictation_history(services); }));
  rows.bind("cmd_dictation_history_destination", dd::command([services] {
              return dd::answer_record(dc::dictation_history_destination(services));
            }));
  rows.bind("cmd_paste_dictation_from_history",
            dd::command(dd::key<std::string>("text"), [services](const std::string& text) {
              return payload(dc::paste_dictation_from_history(services, text));
            }));
  rows.bind("cmd_clear_dictation_history_target", dd::command([] { dc::clear_dictation_history_target(); }));
  rows.bind("cmd_dictation_selection", dd::command([] { return dc::dictation_selection(); }));
  rows.bind("cmd_paste_pending_dictation", dd::command([services] { return dc::paste_pending_dictation(services); }));

  rows.bind("cmd_undo_last_dictation", dd::command([services] { return dc::undo_last_dictation(services); }));

  rows.bind("cmd_reprocess_dictation",
            dd::command(id_key(), dd::optional_key<bool>("previewOnly"),
                        [services](const std::string& id, std::optional<bool> preview_only) {
                          return dc::reprocess_dictation(services, id, preview_only.value_or(false));
                        }));
  rows.bind("cmd_reprocess_last_dictation",
            dd::command([services] { return dc::reprocess_last_dictation(services); }));
  rows.bind("cmd_accept_dictation_recovery",
            dd::command(dd::key<std::string>("candidateId"), dd::window(),
                        [](const std::string& candidate, const std::string& window) {
                          return dc::accept_dictation_recovery(candidate, window);
                        }));
  rows.bind("cmd_dictation_audio", dd::command(id_key(), dd::window(), [](const std::string& id, const std::string& window) {
              return dc::dictation_audio(id, window);
            }));
}

}  // namespace orvane::desktop_dictation
