// The Recall chat's rows (send, cancel and clear) over the program's state: its
// conversation, its one active turn, and the window that asked as the receiver of the
// answer's events.
#pragma once

#include <functional>
#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_recall {

struct RecallRowServices {
  // The running shell; unset or null, the answer's events go nowhere.
  std::function<desktop_state::Shell*()> shell;
  // The program's state; null, the rows keep a conversation and slot of their own.
  std::shared_ptr<desktop_state::AppState> state;
  // The pool a turn's blocking work waits on; unset or null, it runs on the task's own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // Null: the program's settings file.
  std::shared_ptr<const desktop_state::Settings> settings;
};

// The chat's over the program's state (a conversation of its own while there is none).
commands::RecallChatServices recall_chat_services(const RecallRowServices& services);

void bind_recall_rows(desktop_dispatch::Rows& rows, const RecallRowServices& services);

}  // namespace orvane::desktop_recall
