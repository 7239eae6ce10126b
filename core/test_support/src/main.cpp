// The main of every test program; a program that needs its own main calls the runner.
#include "support/test_home.hpp"

int main(int argc, char** argv) { return orvane::testing::run_tests_in_temporary_home(argc, argv); }
