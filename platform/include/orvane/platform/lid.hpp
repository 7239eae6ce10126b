// Whether a laptop's lid is closed: the ACPI button's state files first
// (`/proc/acpi/button/lid/*/state`, "closed"), else logind's `LidClosed` on the system
// bus. Anything that cannot be read or asked reads as an open lid.
#pragma once

#include <chrono>
#include <filesystem>

namespace orvane::platform {

struct LidSources {
  std::filesystem::path acpi_lid_dir = "/proc/acpi/button/lid";
  bool ask_logind = true;  // when no state file answers
  std::chrono::milliseconds logind_timeout{500};
};

bool laptop_lid_closed(const LidSources& sources = {});

}  // namespace orvane::platform
