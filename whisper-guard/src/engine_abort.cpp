// The program's own ggml_backend_sched_graph_compute: whisper.cpp computes each of its
// graphs through it, and the executable's definition comes first in libwhisper's symbol
// lookup. Before handing the graph to ggml's own, it gives every backend of the
// scheduler the abort of the innermost scope on this thread (or none), which ggml's CPU
// backend asks after every node. The graph is computed on the thread that called the
// pass, so a thread-local scope reaches it.
#include "orvane/whisper_guard/engine_abort.hpp"

#include <dlfcn.h>
#include <ggml-backend.h>

#include <cstdlib>

namespace orvane::whisper_guard::engine_abort {

namespace {
thread_local const Scope* innermost = nullptr;
}  // namespace

struct Current {
  static Callback callback() { return innermost != nullptr ? innermost->aborted_ : nullptr; }
  static void* data() { return innermost != nullptr ? innermost->data_ : nullptr; }
};

Scope::Scope(Callback aborted, void* data) : aborted_(aborted), data_(data), outer_(innermost) { innermost = this; }

Scope::~Scope() { innermost = outer_; }

}  // namespace orvane::whisper_guard::engine_abort

namespace {

namespace ea = orvane::whisper_guard::engine_abort;

using ComputeFn = ggml_status (*)(ggml_backend_sched_t, ggml_cgraph*);

template <class F>
F loaded(const char* name, void* handle = RTLD_DEFAULT) {
  auto* found = reinterpret_cast<F>(dlsym(handle, name));
  if (found == nullptr) std::abort();  // called by code that links ggml, so ggml is loaded
  return found;
}

// ggml's scheduler functions, from the libraries already loaded: this file is linked
// into programs that link ggml's front library, not the base one that defines them.
struct Ggml {
  decltype(&ggml_backend_sched_get_n_backends) n_backends =
      loaded<decltype(n_backends)>("ggml_backend_sched_get_n_backends");
  decltype(&ggml_backend_sched_get_backend) backend = loaded<decltype(backend)>("ggml_backend_sched_get_backend");
  decltype(&ggml_backend_get_device) device = loaded<decltype(device)>("ggml_backend_get_device");
  decltype(&ggml_backend_dev_backend_reg) reg = loaded<decltype(reg)>("ggml_backend_dev_backend_reg");
  decltype(&ggml_backend_reg_get_proc_address) proc = loaded<decltype(proc)>("ggml_backend_reg_get_proc_address");
  ComputeFn compute = loaded<ComputeFn>("ggml_backend_sched_graph_compute", RTLD_NEXT);
};

void give_abort(const Ggml& g, ggml_backend_sched_t sched) {
  for (int i = 0; i < g.n_backends(sched); ++i) {
    ggml_backend_t backend = g.backend(sched, i);
    ggml_backend_dev_t device = g.device(backend);
    ggml_backend_reg_t reg = device != nullptr ? g.reg(device) : nullptr;
    if (reg == nullptr) continue;
    auto set = reinterpret_cast<ggml_backend_set_abort_callback_t>(g.proc(reg, "ggml_backend_set_abort_callback"));
    if (set != nullptr) set(backend, ea::Current::callback(), ea::Current::data());
  }
}

}  // namespace

extern "C" [[gnu::visibility("default"), gnu::used]] ggml_status ggml_backend_sched_graph_compute(
    ggml_backend_sched_t sched, ggml_cgraph* graph) {
  static const Ggml ggml;
  // Set every time, the null one included: a backend kept in a decoder's state must not
  // keep the abort of a pass that has ended.
  give_abort(ggml, sched);
  return ggml.compute(sched, graph);
}
