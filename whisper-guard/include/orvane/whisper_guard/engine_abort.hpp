// A decode's abort, seen inside the engine's graphs (engine_abort.cpp). whisper.cpp asks
// a pass's abort callback only between its graphs, so an encoder graph (a 30-second
// window: half a second on a small model, seconds on a large one) runs to its end
// before an abort is seen, and a draft whose utterance ended holds back the final that
// follows it. Within a scope, every graph the engine computes on this thread also stops
// at the next node once the callback answers true, and the pass fails as aborted.
#pragma once

namespace orvane::whisper_guard::engine_abort {

using Callback = bool (*)(void* data);

// Scopes nest; the innermost one on the calling thread governs. A null callback asks
// nothing of the graphs.
class Scope {
 public:
  Scope(Callback aborted, void* data);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Callback aborted_;
  void* data_;
  const Scope* outer_;
  friend struct Current;
};

}  // namespace orvane::whisper_guard::engine_abort
