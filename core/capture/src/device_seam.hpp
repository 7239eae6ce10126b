// Hook points of the device lookup, for tests: "lookup.after_attempt".
#pragma once

namespace orvane::capture {
struct DeviceSeam {};
}  // namespace orvane::capture
