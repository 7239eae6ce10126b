// The follower is public: the capture relay reads the log through it.
#pragma once
#include "orvane/events/tail.hpp"
