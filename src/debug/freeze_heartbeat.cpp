// The freeze watchdog's fatal dump. The watchdog is not built yet, so there is no freeze dump
// to write; the call keeps its place in the fatal path.
#include "debug/freeze_heartbeat.h"

extern "C" {
void freeze_heartbeat_fatal_dump(const char*) {}
}
