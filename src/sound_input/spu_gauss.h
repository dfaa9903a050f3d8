// The SPU's 4-point Gaussian interpolation table (see spu_gauss.cpp).
#pragma once
#include <cstdint>

extern "C" {
extern const int16_t k_spu_gauss[512];
}
