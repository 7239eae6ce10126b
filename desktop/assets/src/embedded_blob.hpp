// The blob pellum-embed wrote, as the program carries it.
#pragma once

#include <cstddef>
#include <span>

namespace orvane::desktop_assets {

std::span<const std::byte> embedded_blob();

}  // namespace orvane::desktop_assets
