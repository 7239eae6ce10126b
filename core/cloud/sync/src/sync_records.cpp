// Building cloud records from saved meetings.
#include "orvane/cloud_sync/sync_records.hpp"
