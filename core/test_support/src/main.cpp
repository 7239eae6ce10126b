// The main of every test program; a program that needs its own main calls the runner.
#include "orvane/test_support/test_home.hpp"

int main(int argc, char** argv) { return orvane::test_support::run_tests_in_temporary_home(argc, argv); }
