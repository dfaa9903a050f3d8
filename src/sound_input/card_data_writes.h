#pragma once
#include <cstdint>

extern "C" {
// Told of every RAM store before it is performed while g_card_data_writes_armed is set (a value is
// armed); returns 1 when it recorded the store.
extern int g_card_data_writes_armed;
int card_data_writes_check(uint32_t off, uint32_t value, uint8_t size);
}
