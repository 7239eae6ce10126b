// pellum-apple-speech-worker: serves one speech request on the socket its client
// started it with, then exits (0 done, 70 start-up failed, 71 protocol violation, 72
// connection lost). It takes no arguments and prints nothing.
#include "service.hpp"

int main(int argc, char**) {
  if (argc != 1) return 64;
  return orvane::speech_worker::run_service_main();
}
