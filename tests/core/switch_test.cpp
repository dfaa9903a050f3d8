// The PSX_* switch readers: each rule over the values that tell the rules apart (unset, empty,
// "0", "1", other text), and the integer reader's defaults, clamping and atoi-like parsing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>

#include "core/psx_switch.h"

namespace {

constexpr const char* kVar = "PSX_SWITCH_TEST_VALUE";

// Sets the test variable (null: unsets it) for the scope.
struct Env {
    // A null value has to remove the variable, because setting it to "" is a separate case:
    // psx_switch_on gives 1 for "" whatever the default, but returns the default when unset.
    explicit Env(const char* value) {
        if (value) setenv(kVar, value, 1);
        else unsetenv(kVar);
    }
    // Unsetting at the end of the scope keeps one case's value from leaking into the next case or
    // test.
    ~Env() { unsetenv(kVar); }
};

// One row of expected answers, one column per reader and default. The rows are filled by position,
// so the order of these members must match the columns of the table below.
struct BoolCase {
    const char* value;  // null: unset
    int on_default_1, on_default_0, nonempty_default_1, nonempty_default_0, begins_1, is_0, yes;
};

TEST(Switch, TruthRulesOverTheValuesThatTellThemApart) {
    // "00" and "0" part the readers that look at the first character from psx_switch_is, which
    // compares the whole text. " 0" counts as on, so a leading space is not skipped. "10" and
    // "yes" part psx_switch_begins_1 from psx_switch_yes.
    const BoolCase cases[] = {
        // value  on(1) on(0) ne(1) ne(0) b1 is"0" yes(-1)
        {nullptr, 1, 0, 1, 0, 0, 0, -1},
        {"", 1, 1, 1, 0, 0, 0, 0},
        {"0", 0, 0, 0, 0, 0, 1, 0},
        {"00", 0, 0, 0, 0, 0, 0, 0},
        {"1", 1, 1, 1, 1, 1, 0, 1},
        {"10", 1, 1, 1, 1, 1, 0, 1},
        {"yes", 1, 1, 1, 1, 0, 0, 1},
        {"True", 1, 1, 1, 1, 0, 0, 1},
        {"on", 1, 1, 1, 1, 0, 0, 1},
        {"no", 1, 1, 1, 1, 0, 0, 0},
        {" 0", 1, 1, 1, 1, 0, 0, 0},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        Env env(c.value);
        EXPECT_EQ(psx_switch_on(kVar, 1), c.on_default_1);
        EXPECT_EQ(psx_switch_on(kVar, 0), c.on_default_0);
        EXPECT_EQ(psx_switch_on_nonempty(kVar, 1), c.nonempty_default_1);
        EXPECT_EQ(psx_switch_on_nonempty(kVar, 0), c.nonempty_default_0);
        EXPECT_EQ(psx_switch_begins_1(kVar), c.begins_1);
        EXPECT_EQ(psx_switch_is(kVar, "0"), c.is_0);
        EXPECT_EQ(psx_switch_yes(kVar, -1), c.yes);
    }
}

// Defaults of -1 and 7 come back unchanged rather than reduced to 0 or 1, so a caller can use a
// special default to detect an unset switch. A null name is treated like an unset variable.
TEST(Switch, DefaultIsReturnedAsGivenWhenUnset) {
    Env env(nullptr);
    EXPECT_EQ(psx_switch_on(kVar, -1), -1);
    EXPECT_EQ(psx_switch_on_nonempty(kVar, 7), 7);
    EXPECT_EQ(psx_switch_text(kVar), nullptr);
    EXPECT_EQ(psx_switch_text(nullptr), nullptr);
    EXPECT_EQ(psx_switch_on(nullptr, 1), 1);
}

// Unset and empty both give the default 256, but "kb" gives 0: once there is text, a failed parse
// no longer falls back to the default.
TEST(Switch, IntegerReadsLikeAtoiAndClampsToInt) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {nullptr, 256},  {"", 256},          {"10", 10},          {"-5", -5},          {"  42", 42},
        {"12kb", 12},    {"kb", 0},          {"+7", 7},           {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        Env env(c.value);
        EXPECT_EQ(psx_switch_int(kVar, 256), c.expected);
    }
}

TEST(Switch, DefaultOnAndAutomaticBaseRules) {
    // psx_switch_not_0_or_n looks only at the first character, so "0x1F" and "017" count as off
    // even though they are nonzero numbers. The number follows its prefix: "017" is octal, 1 * 8 +
    // 7 = 15.
    const struct {
        const char* value;
        int not_0_or_n, taken;
        uint32_t number;
    } cases[] = {
        {nullptr, 1, 0, 7}, {"", 1, 0, 7},   {"0", 0, 1, 0},          {"no", 0, 1, 0},
        {"N", 0, 1, 0},     {"1", 1, 1, 1},  {"0x1F", 0, 1, 0x1F},     {"017", 0, 1, 15},
        {"42", 1, 1, 42},   {"yes", 1, 1, 0}, {"0x80100000", 0, 1, 0x80100000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        Env env(c.value);
        EXPECT_EQ(psx_switch_not_0_or_n(kVar), c.not_0_or_n);
        // The 7 marks an untouched output. It survives for unset and empty text, where the reader
        // returns 0, while "yes" is taken and overwrites it with 0.
        uint32_t n = 7;
        EXPECT_EQ(psx_switch_u32_auto(kVar, &n), c.taken);
        EXPECT_EQ(n, c.number);
    }
}

TEST(Switch, TextIsTheValueItself) {
    Env env("crt_pvm");
    ASSERT_NE(psx_switch_text(kVar), nullptr);
    EXPECT_STREQ(psx_switch_text(kVar), "crt_pvm");
}

}  // namespace

namespace {

// A number switch keeps its reading rule, and a value that is not wholly a number as written is
// named with the value used; a clean number says nothing.
TEST(Switch, NumbersThatCannotBeReadAsWrittenAreReported) {
    // "-3" is a clean integer but not a usable count, so only psx_switch_count reports it, ending
    // the message with the text its caller passed. "0" is a silent count of 0. "0x10" stops at the
    // x and reads as 0, since this reader is decimal only. No value here may be null, because the
    // expected text is built by appending it to a string.
    const struct {
        const char* value;
        int int_value, count;
        const char* int_report;    // after "vantrelix: PSX_SWITCH_TEST_VALUE=<value>: "; empty: none
        const char* count_report;  // likewise, for psx_switch_count
    } cases[] = {
        {"42", 42, 42, "", ""},
        {"0", 0, 0, "", ""},
        {"-3", -3, 0, "", "not a positive whole number; no count"},
        {"abc", 0, 0, "not a whole number; 0 is used", "not a positive whole number; no count"},
        {"0x10", 0, 0, "not a whole number; 0 is used", "not a positive whole number; no count"},
        {"12kb", 12, 12, "not a whole number; 12 is used", "not a whole number; 12 is used"},
        {"99999999999", INT_MAX, INT_MAX, "not a whole number; 2147483647 is used",
         "not a whole number; 2147483647 is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Env env(c.value);
        const std::string prefix = std::string("vantrelix: ") + kVar + "=" + c.value + ": ";
        // Each reader gets its own capture, ended before the next begins, so its output is
        // compared alone. The whole text must match, which also catches an extra line or a report
        // for a clean number.
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_switch_int(kVar, 256), c.int_value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), *c.int_report ? prefix + c.int_report + "\n" : "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_switch_count(kVar, "no count"), c.count);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), *c.count_report ? prefix + c.count_report + "\n" : "");
    }
    // An unset variable gives a count of 0 without any report, unlike text that cannot be read as
    // a count.
    Env unset(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_switch_count(kVar, "no count"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Switch, AutoBaseNumberWithTrailingTextIsReported) {
    // "010" is a clean octal 8, so it is not reported. "0x10z" keeps the 16 read before the z, and
    // the report names that value.
    const struct {
        const char* value;
        uint32_t read;
        const char* report;  // empty: none
    } cases[] = {
        {"0x10", 16, ""},
        {"010", 8, ""},
        {"0x10z", 16, "not a number (decimal, 0x hexadecimal or 0 octal); 16 is used"},
        {"zz", 0, "not a number (decimal, 0x hexadecimal or 0 octal); 0 is used"},
    };
    for (const auto& c : cases) {
        Env env(c.value);
        // Starting from 99 shows that "zz" really stores 0 rather than leaving the output alone.
        uint32_t v = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_switch_u32_auto(kVar, &v), 1) << c.value;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v, c.read) << c.value;
        EXPECT_EQ(err, *c.report ? std::string("vantrelix: ") + kVar + "=" + c.value + ": " + c.report + "\n" : "")
            << c.value;
    }
}

}  // namespace
