// `pellum devices` and `pellum sources`: the audio server's input devices, as a list a
// person reads on standard error and JSON a script reads on standard output.
#pragma once

#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/devices.hpp"

namespace orvane::cli_app {

// The human list of `devices` (the labels, or the no-devices line, then the tip).
struct DeviceListing {
  std::string human;
  nlohmann::ordered_json json;
};
DeviceListing device_listing(const std::vector<capture::DetailedInputDevice>& devices);

// The human list of `sources` by category; JSON is null when there are no devices.
DeviceListing source_listing(const std::vector<capture::CategorizedDevice>& devices);

CliResult<> cmd_devices();
CliResult<> cmd_sources();

}  // namespace orvane::cli_app
