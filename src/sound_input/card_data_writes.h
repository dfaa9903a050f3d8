#pragma once
#include <cstdint>

extern "C" {
// Told of every RAM store before it is performed; returns 1 when it recorded the store.
int card_data_writes_check(uint32_t off, uint32_t value, uint8_t size);
}
