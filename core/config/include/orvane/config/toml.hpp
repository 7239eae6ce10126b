// toml++ as every unit of the core includes it. Its internal asserts are off in every
// build type: a malformed user file (a header such as "[.a]") must come back as a
// parse error, never abort the program.
#pragma once

#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>
