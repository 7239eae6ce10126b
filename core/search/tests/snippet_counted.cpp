// The snippet function once more, for its cost test: built with every basic block it
// runs counted (-fsanitize-coverage=trace-pc, the counter in snippet_cost_test.cpp) and
// registered under another C++ name, so the test binary holds it beside the library's.
#define register_snippet_function register_counted_snippet_function
#include "index_snippet.cpp"
