#include "debug/freeze_heartbeat.h"

// The watchdog is not built yet: there is no freeze dump to write.
extern "C" {
void freeze_heartbeat_fatal_dump(const char*) {}
}
