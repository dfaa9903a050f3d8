// Freeze watchdog: heartbeat file and freeze dumps.
#pragma once

extern "C" {
// Writes the one fatal freeze dump (first call only). The reason is not part of the dump.
void freeze_heartbeat_fatal_dump(const char* reason);
}
