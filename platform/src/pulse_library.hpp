// libpulse, loaded when a command first connects to the sound server: linked, it and
// the libraries it needs in turn were mapped and relocated at the start of every
// command, most of which never play or record a sound.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <expected>
#include <string>

namespace orvane::platform::audio::pulse {

// Every entry point the layer calls.
#define PELLUM_PULSE_FUNCTIONS(X)        \
  X(pa_bytes_to_usec)                    \
  X(pa_context_connect)                  \
  X(pa_context_disconnect)               \
  X(pa_context_errno)                    \
  X(pa_context_get_server_info)          \
  X(pa_context_get_sink_info_by_name)    \
  X(pa_context_get_source_info_list)     \
  X(pa_context_get_source_info_by_index) \
  X(pa_context_get_state)                \
  X(pa_context_new)                      \
  X(pa_context_rttime_new)               \
  X(pa_context_set_state_callback)       \
  X(pa_context_set_subscribe_callback)   \
  X(pa_context_subscribe)                \
  X(pa_context_unref)                    \
  X(pa_operation_cancel)                 \
  X(pa_operation_get_state)              \
  X(pa_operation_set_state_callback)     \
  X(pa_operation_unref)                  \
  X(pa_rtclock_now)                      \
  X(pa_sample_spec_valid)                \
  X(pa_stream_connect_record)            \
  X(pa_stream_disconnect)                \
  X(pa_stream_drop)                      \
  X(pa_stream_get_buffer_attr)           \
  X(pa_stream_get_device_index)          \
  X(pa_stream_get_latency)               \
  X(pa_stream_get_sample_spec)           \
  X(pa_stream_get_state)                 \
  X(pa_stream_new)                       \
  X(pa_stream_peek)                      \
  X(pa_stream_readable_size)             \
  X(pa_stream_set_buffer_attr)           \
  X(pa_stream_set_overflow_callback)     \
  X(pa_stream_set_read_callback)         \
  X(pa_stream_set_state_callback)        \
  X(pa_stream_unref)                     \
  X(pa_stream_update_timing_info)        \
  X(pa_strerror)                         \
  X(pa_threaded_mainloop_free)           \
  X(pa_threaded_mainloop_get_api)        \
  X(pa_threaded_mainloop_lock)           \
  X(pa_threaded_mainloop_new)            \
  X(pa_threaded_mainloop_signal)         \
  X(pa_threaded_mainloop_start)          \
  X(pa_threaded_mainloop_stop)           \
  X(pa_threaded_mainloop_unlock)         \
  X(pa_threaded_mainloop_wait)           \
  X(pa_usec_to_bytes)

struct Library {
#define PELLUM_PULSE_MEMBER(name) decltype(::name)* name = nullptr;
  PELLUM_PULSE_FUNCTIONS(PELLUM_PULSE_MEMBER)
#undef PELLUM_PULSE_MEMBER
};

// The library of `soname`, loaded once per process for the default; the loader's
// reason as a sentence when it or one of its entry points cannot be had.
std::expected<Library, std::string> load_library(const char* soname);
const std::expected<Library, std::string>& library();

// The loaded library. Only a connection calls it first, and a connection opens only
// once the library is loaded.
inline const Library& api() { return *library(); }

}  // namespace orvane::platform::audio::pulse
