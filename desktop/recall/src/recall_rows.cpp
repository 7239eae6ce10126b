// The Recall chat's rows: the send runs on the task runtime and answers null once its
// turn is over; the cancel and the clear run at once on the main thread. A call's events
// go to the window that made it.
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"

namespace orvane::desktop_recall {

namespace dd = desktop_dispatch;
namespace dc = commands;

namespace {

// `services` with its events bound to the window `label`.
dc::RecallChatServices from_window(dc::RecallChatServices services, const dc::RecallEmitTo& emit_to,
                                   std::string label) {
  services.emit = [emit_to, label = std::move(label)](std::string_view event, const nlohmann::json& payload) {
    if (emit_to) emit_to(label, event, payload);
  };
  return services;
}

}  // namespace

void bind_recall_chat_rows(dd::Rows& rows, dc::RecallChatServices services, dc::RecallEmitTo emit_to) {
  rows.bind("cmd_recall_chat_send",
            dd::command(dd::key<std::string>("message"), dd::window(),
                        [services, emit_to](const std::string& message, std::string window) {
                          return dc::recall_chat_send(message, from_window(services, emit_to, std::move(window)));
                        }));
  rows.bind("cmd_recall_chat_cancel", dd::command(dd::window(), [services, emit_to](std::string window) {
              dc::recall_chat_cancel(from_window(services, emit_to, std::move(window)));
            }));
  rows.bind("cmd_recall_chat_clear", dd::command([services] { dc::recall_chat_clear(services); }));
}

}  // namespace orvane::desktop_recall
