// Host memory advice: zero_fill clears exactly its range however the range sits on pages (the
// whole pages inside are handed back, the edges written), and advice never changes contents.
#include "platform/host_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// A buffer of `bytes` bytes on a huge-page boundary, filled with a pattern that has no zero byte.
std::unique_ptr<uint8_t, FreeDeleter> patterned(size_t bytes) {
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(vx::platform::k_huge_page_bytes, bytes));
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * 7 + 1) | 1;  // never 0
    return std::unique_ptr<uint8_t, FreeDeleter>(p);
}

TEST(HostMemory, ZeroFillClearsExactlyItsRange) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = 4 * vx::platform::k_huge_page_bytes;
    struct Case {
        const char* name;
        size_t offset, size;
    };
    const Case cases[] = {
        {"inside one page", 100, 200},
        {"across one page boundary", page - 10, 20},
        {"whole pages exactly", page, 8 * page},
        {"unaligned at both ends", 3 * page - 1, 5 * page + 2},
        {"one byte", 2 * page, 1},
        {"nothing", 5 * page, 0},
        {"huge pages and more", 17, 3 * vx::platform::k_huge_page_bytes + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto buf = patterned(bytes);
        vx::platform::zero_fill(buf.get() + c.offset, c.size);
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const bool inside = i >= c.offset && i < c.offset + c.size;
            const uint8_t want = inside ? 0 : uint8_t(uint8_t(i * 7 + 1) | 1);
            if (buf.get()[i] != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // Cleared pages take writes again.
        if (c.size > 0) {
            buf.get()[c.offset] = 0x5A;
            EXPECT_EQ(buf.get()[c.offset], 0x5A);
        }
    }
}

// The point of zero_fill: the whole pages it clears are no longer resident until written again.
TEST(HostMemory, ZeroFillHandsWholePagesBack) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = 16 * page;
    auto buf = patterned(bytes);
    vx::platform::zero_fill(buf.get() + page / 2, 10 * page);
    unsigned char resident[16] = {};
    ASSERT_EQ(mincore(buf.get(), bytes, resident), 0);
    EXPECT_TRUE(resident[0] & 1);   // the partial first page was written
    for (int i = 1; i <= 9; ++i) EXPECT_FALSE(resident[i] & 1) << "page " << i;
    EXPECT_TRUE(resident[10] & 1);  // the partial last page was written
}

TEST(HostMemory, HugePageAdviceKeepsContents) {
    const size_t bytes = 3 * vx::platform::k_huge_page_bytes;
    auto buf = patterned(bytes);
    // Unaligned on purpose: only the whole huge pages inside are advised.
    vx::platform::advise_huge_pages(buf.get() + 4096 + 3, bytes - 8192);
    vx::platform::advise_huge_pages(nullptr, bytes);
    vx::platform::advise_huge_pages(buf.get(), 10);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i)
        if (buf.get()[i] != (uint8_t(i * 7 + 1) | 1)) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
