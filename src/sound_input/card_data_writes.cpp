#include "sound_input/card_data_writes.h"

extern "C" {
int card_data_writes_check(uint32_t, uint32_t, uint8_t) { return 0; }
}
