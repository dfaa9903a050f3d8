// A scope in which the load/store shadow's read callback is the test's own: the bus hands it the
// reads it records or replays while a test sets g_ls_mode. The callbacks and the mode come back
// when the scope ends.
#pragma once
#include <cstdint>

#include "core/exec_state.h"

namespace vxtest {

class ShadowReads {
public:
    explicit ShadowReads(uint32_t (*read)(uint32_t addr, uint32_t width, uint32_t value)) {
        psx_exec_callbacks cb = saved_;
        cb.shadow_read = read;
        psx_exec_attach(&cb);
    }
    ~ShadowReads() {
        psx_exec_attach(&saved_);
        g_ls_mode = mode_;
    }
    ShadowReads(const ShadowReads&) = delete;
    ShadowReads& operator=(const ShadowReads&) = delete;

private:
    psx_exec_callbacks saved_ = g_psx_exec;
    int mode_ = g_ls_mode;
};

}  // namespace vxtest
