// Test support: the temporary home every test program runs in. Before any test, HOME,
// the data and settings paths and the XDG folders point into a fresh folder; after the
// last one, the real home's Pellum folders are compared with what they were, and a
// change there fails the program, naming the path.
#pragma once

#include <filesystem>

namespace orvane::test_support {

// Initializes GoogleTest and GoogleMock, runs the tests in a temporary home and returns
// the program's exit status: non-zero when a test failed or the real home was touched.
int run_tests_in_temporary_home(int argc, char** argv);

// The home the program started with, before it was moved aside.
const std::filesystem::path& real_home();

}  // namespace orvane::test_support
