#include "orvane/copilot_coach/meeting_mode.hpp"
