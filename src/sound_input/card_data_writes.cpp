#include "sound_input/card_data_writes.h"

extern "C" {
int g_card_data_writes_armed = 0;  // nothing arms a value in this build
int card_data_writes_check(uint32_t, uint32_t, uint8_t) { return 0; }
}
