// How dictation runs its field operations: behind the native guard, on the thread the
// target's process calls for (another application's on the calling thread, our own
// window's on the main thread), each with its label and the field type text.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "orvane/desktop_dictation/dictation_field.hpp"
#include "orvane/storage/native_guard.hpp"

namespace orvane::desktop_dictation::dictation_field {

struct FieldRunner {
  storage::native_guard::MainPoster poster;
  platform::accessibility::Accessibility* layer = nullptr;
  std::function<bool()> own_field_editable;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::optional<OwnFieldText>()> own_field_text{};

  // `op(const FieldAccess&)`'s answer, or the fault that stopped it.
  template <class F>
  auto run(std::string_view label, std::int32_t pid, F op) const {
    namespace guard = storage::native_guard;
    return guard::run_on_main_thread(poster, label, element_type, guard::ByTargetProcess{pid},
                                     [this, op = std::move(op)](pid_t target) {
                                       // On the main thread the runner names this process:
                                       // there the focus is read system-wide.
                                       const bool other = target > 0 && target != ::getpid();
                                       const FieldAccess access{
                                           layer, FocusSource{other ? std::optional<std::int32_t>(target) : std::nullopt},
                                           own_field_editable, now, own_field_text};
                                       return op(access);
                                     });
  }
};

}  // namespace orvane::desktop_dictation::dictation_field
