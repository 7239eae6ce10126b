// The notebook window's state record.
#include "orvane/desktop_libreta/notebook_window.hpp"

namespace orvane::desktop_libreta::commands {

const json::Record<LibretaState>& LibretaState::json_record() {
  using S = LibretaState;
  static const json::Record<S> r{"LibretaState",
                                 {
                                     json::required("open", &S::open),
                                     json::optional("path", &S::path),
                                     json::optional("kind", &S::kind),
                                     json::required("folded", &S::folded),
                                 }};
  return r;
}

}  // namespace orvane::desktop_libreta::commands
