// The coach bench's parts, each printing its own lines; the relay part prints the last.
#pragma once

namespace orvane::bench {

// The runner: rounds through it with an instantly answering model beside a bare queue
// and thread, and the caller's operations while the model blocks.
void run_runner_bench();

// The capture relay: fan-out to observers beside a raw socket pair, then its idle CPU
// (a 5 s window with `quick`, else 60 s). Prints the bench's last line.
void run_relay_bench(bool quick);

}  // namespace orvane::bench
