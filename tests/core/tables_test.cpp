/*
 * Checks address lookups over small hand-written tables: game rows with their code ranges and text
 * window, and BIOS rows. The game lookups read one installed table set shared by the whole
 * process, so the fixture installs its set before each test and installs null afterwards, which
 * brings back the built-in tables. The BIOS search instead takes its rows and their count as
 * arguments.
 */
#include <gtest/gtest.h>

#include "core/psx_tables.h"

namespace {

void fn_a(CPUState*) {}
void fn_b(CPUState*) {}

// The third field of a dispatch row indexes these ranges. The closing zero row is not part of the
// count of 2 in k_tables.
const psx_code_range k_ranges[] = {{0x80014558, 0x40}, {0x800145A0, 0x20}, {0, 0}};
const psx_game_dispatch_entry k_rows[] = {
    {0x80014558, 0, 0, 1, fn_a},
    {0x80014568, 0x80014568, 0, 1, fn_a},
    {0x800145A0, 0, 1, 1, fn_b},
    {0x800145B0, 0, 7, 1, fn_b},  // names a range row past the table: never run natively
};
const psx_game_tables k_tables = {k_rows, 4, k_ranges, 2, 0x10000, 0x74800};

class GameTables : public ::testing::Test {
protected:
    void SetUp() override { psx_game_tables_install(&k_tables); }
    void TearDown() override { psx_game_tables_install(nullptr); }
};

TEST_F(GameTables, EverySegmentFormFindsTheSameRow) {
    // The three addresses differ only in their top three bits, which select the segment, so they
    // name the same physical word.
    for (uint32_t a : {0x00014558u, 0x80014558u, 0xA0014558u}) EXPECT_EQ(psx_game_dispatch_find(a), 0) << std::hex << a;
    EXPECT_EQ(psx_game_dispatch_find(0x800145A0), 2);
    EXPECT_EQ(psx_game_dispatch_find(0x800145B0), 3);
}

TEST_F(GameTables, MissesBetweenAndOutsideRows) {
    // 0x8001455C lies inside the first code range, but no row starts there, so it is still a miss.
    for (uint32_t a : {0x8001455Cu, 0x80014000u, 0x80020000u, 0u, 0xFFFFFFFFu}) EXPECT_EQ(psx_game_dispatch_find(a), -1);
    EXPECT_EQ(psx_game_is_function_entry(0x8001455C), 0);
    EXPECT_EQ(psx_game_is_function_entry(0x80014568), 1);  // a resume point counts
}

// The window's second value is its exclusive end, not a length: 0x800747FC is the last word inside
// and 0x80074800 is already out.
TEST_F(GameTables, TextWindowBounds) {
    EXPECT_EQ(psx_game_address_in_text(0x80010000), 1);
    EXPECT_EQ(psx_game_address_in_text(0x800747FC), 1);
    EXPECT_EQ(psx_game_address_in_text(0x8000FFFC), 0);
    EXPECT_EQ(psx_game_address_in_text(0x80074800), 0);
}

TEST_F(GameTables, RowWithBadRangeIndexNeverRuns) {
    CPUState ctx{};
    // The lookup does find this row, at index 3, but its range index 7 is beyond the 2 ranges, so
    // it is refused at this later step.
    EXPECT_EQ(psx_game_text_native_ok(0x800145B0), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x800145B0), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x8001455C), 0);
}

TEST(GameTablesEmpty, AnswerNotFoundWithoutProbing) {
    const psx_game_tables empty = {nullptr, 0, nullptr, 0, 0, 0};
    psx_game_tables_install(&empty);
    CPUState ctx{};
    EXPECT_EQ(psx_game_dispatch_find(0x80014558), -1);
    EXPECT_EQ(psx_game_address_in_text(0x80014558), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80014558), 0);
    psx_game_tables_install(nullptr);
    EXPECT_EQ(psx_game_tables_current(), &k_psx_game_tables);
}

TEST(BiosDispatchTable, BinarySearch) {
    // The rows must be in ascending address order for the binary search. The probes cover both
    // ends, a gap, and addresses below and above the table.
    const psx_dispatch_entry rows[] = {{0x548, fn_a}, {0x600, fn_b}, {0x1FC00000, fn_a}, {0x1FC0A500, fn_b}};
    EXPECT_EQ(psx_bios_dispatch_find(rows, 4, 0x548), &rows[0]);
    EXPECT_EQ(psx_bios_dispatch_find(rows, 4, 0x1FC0A500), &rows[3]);
    EXPECT_EQ(psx_bios_dispatch_find(rows, 4, 0x54C), nullptr);
    EXPECT_EQ(psx_bios_dispatch_find(rows, 4, 0), nullptr);
    EXPECT_EQ(psx_bios_dispatch_find(rows, 4, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(psx_bios_dispatch_find(nullptr, 0, 0x548), nullptr);
}

}  // namespace
