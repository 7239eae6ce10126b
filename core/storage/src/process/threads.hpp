// Threads of the child-process code: started with failures as values (a thread that
// cannot start is an error of the run, not an exception through it), named as Linux
// allows, and the per-thread test seam.
#pragma once

#include <expected>
#include <functional>
#include <string_view>
#include <thread>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/seam.hpp"

namespace orvane::storage::process {

// Hook points of a run or of the helper reaper.
struct ProcessSeamTag;
using seam = base::util::Seam<ProcessSeamTag>;

// Starts `body` on a new thread after reaching the seam point `point`.
std::expected<std::thread, IoError> start_thread(std::string_view point, std::move_only_function<void()> body);

// Names the calling thread with the first 15 bytes of `name`, all Linux keeps.
void name_this_thread(std::string_view name);

}  // namespace orvane::storage::process
