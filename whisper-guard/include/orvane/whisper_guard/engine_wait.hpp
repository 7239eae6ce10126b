// How the decoder's threads wait for each other (engine_wait.cpp): spinning, which keeps
// the barriers between a graph's nodes cheap on an idle machine, or sleeping at once,
// which leaves the time slices to the thread still working on a busy one. The choice is
// made again for every decode, so a program that started on an idle machine stops
// spinning once load arrives, and starts again when it leaves.
#pragma once

#include <functional>
#include <optional>

namespace orvane::whisper_guard::engine_wait {

// Whether the decoder's threads may spin a while before they sleep: only when the processors
// this process may use (`allowed`) would stay idle with its decoding threads (`wanted`,
// at most as many as them) added to what runs now. `running` counts this process;
// `recent` is how many processors others kept busy lately, so a machine whose load
// only paused stays passive.
bool may_spin(double recent, long running, long allowed, long wanted = 8);

enum class Wait {
  spin,     // wait at a barrier by spinning for a while, then sleep
  passive,  // sleep at once
  user,     // the user set OMP_WAIT_POLICY or GOMP_SPINCOUNT: OpenMP waits their way
};

const char* name(Wait wait);

// The machine as a decode about to start finds it: the processors others kept busy since
// the last decode (or over a short look when that was long ago; the minute's load
// average where /proc/stat cannot be read) and the tasks running now, both without this
// process's own share, and the processors of its affinity. `running` counts the calling
// thread, as may_spin's does.
struct Load {
  double recent = 0;
  long running = 1;
  long allowed = 1;
};

// Reads /proc/stat, /proc/loadavg, this process's running threads and its processor time
// since the last reading; nullopt when one of them cannot be read.
std::optional<Load> read_load();

// The processors of the affinity that neither others' running tasks nor their recent
// load keep busy.
long free_processors(const Load& load);

// Settles the wait for the decode about to start (call it before each decode; a batch
// pass calls it once for its voice-activity run and its decode): spin only when
// may_spin holds for the load read now. The choice holds for the parallel regions the
// engine opens from here on, in every thread of the program.
Wait settle_for_decode();

// The wait the engine's next parallel region takes.
Wait current();

// The threads a decode that asks for `wanted` runs on, from the last settle: no more than
// the processors it found free, and at least one. A thread beside a busy one waits for
// it at every barrier (hundreds per token), so beside one busy thread per processor a
// decode on one thread, which meets no barrier, takes 1.3 times its own idle time where
// eight threads take 14 times theirs. Without a load read (or with the user's own waiting) the
// decode keeps what it asked for.
int threads_for_decode(int wanted);

namespace testing {
// When set, settle_for_decode() asks it instead of the machine.
std::function<std::optional<Load>()>& load_reader();
// How many of ggml's parallel regions have waited at their barriers `wait`'s way
// (Wait::user: went to OpenMP untouched).
unsigned long regions(Wait wait);
}  // namespace testing

}  // namespace orvane::whisper_guard::engine_wait
