// Fixture for GPU core tests: the recording backend is current, the GPU freshly reset and the
// log empty.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/memory.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "recording_backend.h"

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec::install();
        gpu_init();
        rec::log.clear();
        i_stat = 0;
        host_frame_count_set(0);
    }
    void TearDown() override { g_b = &SW_BACKEND; }

    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static void gp1(uint32_t w) { gpu_write_gp1(w); }
    // Recorded drawing operations only (state-setting operations filtered out).
    static std::vector<std::string> draws() {
        return rec::only({"fill", "copy", "flat_", "gouraud", "tex_", "shaded_", "line", "transfer"});
    }
};
