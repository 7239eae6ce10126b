// The four self-tests `sysrec` runs on the machine where it is installed; none needs a
// sound server. Each writes one result line and answers whether it passed.
#pragma once

namespace orvane::sysrec {

bool runCaptureLifecycleSelfTest();
bool runCaptureRecoverySelfTest();
bool runPCMDecoderSelfTest();
bool runStopEventsSelfTest();

}  // namespace orvane::sysrec
