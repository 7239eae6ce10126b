// The texts of the window commands' failures.
#include "orvane/desktop_windows/window_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_windows/menubar.hpp"

namespace orvane::desktop_windows {

std::string WindowError::text() const {
  if (std::holds_alternative<InvalidLayoutSize>(value)) return "invalid recall window layout size";
  if (const auto* e = std::get_if<Shell>(&value)) return e->error.text();
  std::string choices;
  for (auto action = static_cast<int>(commands::MenubarAction::close);
       action <= static_cast<int>(commands::MenubarAction::quit); ++action)
    choices += fmt::format("{}`{}`", choices.empty() ? "" : ", ",
                           commands::menubar_action_name(static_cast<commands::MenubarAction>(action)));
  return fmt::format("unknown variant `{}`, expected one of {}", std::get<UnknownMenubarAction>(value).name, choices);
}

}  // namespace orvane::desktop_windows
