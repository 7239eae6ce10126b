// The one translation unit that compiles toml++'s parser, with the settings every
// other unit sees through the library's public definitions.
#define TOML_IMPLEMENTATION
#include "orvane/config/toml.hpp"
