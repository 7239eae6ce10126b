// The Recall chat over the program's state: its conversation, its one active turn, and
// the shell that carries each answer's events to the window that asked.
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recall/recall_chat_rows.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"

namespace orvane::desktop_recall {

desktop_recall::commands::RecallChatServices recall_chat_services(const RecallRowServices& services) {
  // Rows bound before the state exists (some tests) get a conversation and slot of their own.
  const auto state = services.state ? services.state : std::make_shared<desktop_state::AppState>();
  desktop_recall::commands::RecallChatServices recall;
  if (services.settings) recall.settings = services.settings;
  recall.conversation =
      state->recall_chat_history
          ? state->recall_chat_history
          : std::make_shared<desktop_state::Guarded<std::vector<desktop_state::commands::RecallTurnRecord>>>();
  recall.slot = state->recall_active_turn;
  recall.counter = state->recall_turn_counter;
  recall.run_blocking = [runtime = services.runtime](std::function<void()> task) {
    desktop_dispatch::TaskRuntime* pool = runtime ? runtime() : nullptr;
    if (pool == nullptr) return task();
    pool->blocking(std::move(task)).get();
  };
  return recall;
}

void bind_recall_rows(desktop_dispatch::Rows& rows, const RecallRowServices& services) {
  auto emit_to = [shell = services.shell](std::string_view window, std::string_view event,
                                          const nlohmann::json& payload) {
    if (desktop_state::Shell* running = shell ? shell() : nullptr) (void)running->emit(event, payload.dump(), window);
  };
  desktop_recall::bind_recall_chat_rows(rows, recall_chat_services(services), std::move(emit_to));
}

}  // namespace orvane::desktop_recall
