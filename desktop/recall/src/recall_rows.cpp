// The Recall chat's rows: the send runs on the task runtime and answers null once its
// turn is over; the cancel and the clear run at once on the main thread.
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"

namespace orvane::desktop_recall {

namespace dd = desktop_dispatch;
namespace dc = commands;

void bind_recall_chat_rows(dd::Rows& rows, dc::RecallChatServices services) {
  rows.bind("cmd_recall_chat_send",
            dd::command(dd::key<std::string>("message"),
                        [services](const std::string& message) { return dc::recall_chat_send(message, services); }));
  rows.bind("cmd_recall_chat_cancel", dd::command([services] { dc::recall_chat_cancel(services); }));
  rows.bind("cmd_recall_chat_clear", dd::command([services] { dc::recall_chat_clear(services); }));
}

}  // namespace orvane::desktop_recall
