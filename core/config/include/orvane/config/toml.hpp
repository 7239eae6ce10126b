// toml++ as every source that reads or writes a TOML file includes it: the config
// library's own and the few other TOML stores (the vocabulary). Only those include it;
// the settings headers most of the code includes do not. Compiled once, in toml_impl.cpp, with the TOML 1.1 forms on and without
// exceptions; every unit must agree on these settings, so they are set here. Its
// internal asserts are off in every build type: a malformed user file (a header such as
// "[.a]") must come back as a parse error, never abort the program.
#pragma once

#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_HEADER_ONLY 0
#define TOML_EXCEPTIONS 0
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>
