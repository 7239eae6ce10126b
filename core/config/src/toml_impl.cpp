// The one translation unit that compiles toml++'s parser, with the settings every
// other unit of the library sees through toml.hpp.
#define TOML_IMPLEMENTATION
#include "orvane/config/toml.hpp"
