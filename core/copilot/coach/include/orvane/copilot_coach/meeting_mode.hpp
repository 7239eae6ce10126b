#pragma once

// Meeting modes and the coaching overlay contract.
namespace orvane::copilot {}
