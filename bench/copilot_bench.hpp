// The coach bench's parts, each printing its own lines; the relay part prints the last.
#pragma once

namespace orvane::bench {

// The runner: rounds through it with an instantly answering model beside a bare queue
// and thread, and the caller's operations while the model blocks.
void run_runner_bench();

}  // namespace orvane::bench
