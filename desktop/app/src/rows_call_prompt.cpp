// The call prompt page's rows: ready, dismiss, never ask for this app, and the call
// recording confirmation the main window takes over.
#include "rows.hpp"

#include "orvane/desktop_call_prompts/call_prompt.hpp"

namespace orvane::desktop_app {

void bind_call_prompt_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_call_prompts::bind_call_prompt_rows(rows, services.shell);
}

}  // namespace orvane::desktop_app
