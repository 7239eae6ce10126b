// The texts of the settings commands' errors.
#include "orvane/desktop_settings/settings_error.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"

namespace orvane::desktop_settings::commands {
namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

std::string fixed(std::string_view text) { return std::string(text); }

}  // namespace

std::string SettingsError::text() const {
  using E = SettingsError;
  return std::visit(
      overloaded{
          [](const E::UnknownSetting& e) { return fmt::format("Unknown setting: {}.{}", e.section, e.key); },
          [](const E::UnknownValue& e) { return fmt::format("unknown {} '{}'. Valid: {}", e.what, e.value, e.valid); },
          [](const E::Refused& e) { return e.sentence; },
          [](const E::ConsentBasis& e) { return e.reason; },
          [](const E::Language& e) { return e.error.text(); },
          [](const E::Load& e) { return e.error.message(); },
          [](const E::Save& e) { return fmt::format("Failed to save config: {}", e.error.text()); },
          [](const E::Io& e) { return e.error.text(); },
          [](const E::NoLoginItem&) { return fixed(no_login_item); },
          [](const E::NotOpenable& e) { return fmt::format("Not allowed to open {}: {}", e.path.string(), e.why); },
          [](const E::NoOpener&) { return fixed("Pellum has no program to open files with."); },
          [](const E::Open& e) { return e.error.text(); },
          [](const E::RestartBlocked& e) {
            std::string out;
            for (const auto& blocker : e.blockers) out += (out.empty() ? "" : " ") + blocker;
            return out;
          },
          [](const E::RestartNeedsConfirmation&) { return fixed(restart_needs_confirmation); },
          [](const E::NoRestartService&) { return fixed("The restart service is not set."); },
      },
      value);
}

}  // namespace orvane::desktop_settings::commands
