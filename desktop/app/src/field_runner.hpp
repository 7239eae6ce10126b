// The program's one field runner: every dictation field operation, the delivery's and
// the history's, goes through it.
#pragma once

#include "orvane/desktop_dictation/field_runner.hpp"
#include "services.hpp"

namespace orvane::desktop_app {

// Made on the first call over that call's shell; the insertion's services keep
// references to it, so it lives as long as the program.
const desktop_dictation::dictation_field::FieldRunner& field_runner(const ShellAccess& shell);

}  // namespace orvane::desktop_app
