// The MAC call of the signatures, which a test may replace for the calling thread with
// one that fails as libcrypto's can (no digest, no memory), to see that a failure is
// an error and never an unsigned or zeroed signature.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>

#include "orvane/base/util/seam.hpp"

namespace orvane::events_automations::signing_seam {

using MacCall = unsigned char* (*)(const EVP_MD*, const void*, int, const unsigned char*, std::size_t, unsigned char*,
                                   unsigned int*);

inline MacCall& mac_call() {
  thread_local MacCall call = &HMAC;
  return call;
}

using ScopedMac = base::util::ScopedSwap<MacCall>;

}  // namespace orvane::events_automations::signing_seam
