// The recording sidecar's voice activity detector: for each 100 ms window of 16 kHz
// mono audio, whether someone is speaking. Silero through whisper.cpp when its model
// loads, else an adaptive energy detector; a Silero failure mid-session falls back to
// energy for the rest of it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::config {
struct Config;
}

namespace orvane::live_transcriber {

// The result of one window.
struct VadDecision {
  std::uint64_t silence_ms = 0;  // the length of the current silence
  float rms = 0.0f;              // the window's, as handed in
  float noise_floor = 0.0f;      // the energy floor after the step; 0 for Silero
  bool speaking = false;
};

// Speech is rms above `ratio` times a floor that follows the silence; a hangover keeps
// short pauses inside speech.
struct EnergyVad {
  std::uint64_t silence_ms = 0;
  std::uint64_t step_ms = 100;
  float noise_floor = 0.001f;
  float ratio = 4.0f;
  std::uint32_t hangover_windows = 5;
  std::uint32_t hangover = 0;
  float rate = 0.02f;
  bool speaking = false;

  VadDecision step(float rms);
};

// Why no detector could be chosen at all (the sidecar stops, the recording goes on), or
// why Silero did not load (the sidecar falls back to energy).
struct SidecarVadError {
  std::string message;
  const std::string& text() const { return message; }
};

class SidecarVad {
 public:
  static SidecarVad energy();
  // Silero over `model`, checked and loaded; the error is the reason it did not load.
  static std::expected<SidecarVad, SidecarVadError> silero(const std::string& model);

  SidecarVad(SidecarVad&&) noexcept;
  SidecarVad& operator=(SidecarVad&&) noexcept;
  ~SidecarVad();

  // One window (at most 1 600 samples) and its rms, computed by the caller.
  VadDecision step(std::span<const float> window, float rms);

  // "silero" or "energy", as the sidecar's logs name it.
  std::string_view mode() const;

  struct Silero;

 private:
  explicit SidecarVad(std::variant<std::unique_ptr<Silero>, EnergyVad> state);
  VadDecision fall_back(float rms, const std::string& error);

  std::variant<std::unique_ptr<Silero>, EnergyVad> state_;
};

// The detector the settings ask for, Silero when its model loads, else energy. Fails
// only for a model path holding a NUL byte.
std::expected<SidecarVad, SidecarVadError> select_sidecar_vad(const config::Config& config);

}  // namespace orvane::live_transcriber
