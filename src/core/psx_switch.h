// Behaviour switches: the PSX_* environment variables that turn runtime behaviour on and off or
// tune it. Every subsystem reads its switches through these few readers, so the rule for what a
// value means is written once, here, and not again in each device.
//
// The house rule (psx_switch_on): a switch that is set is on unless its value begins with "0";
// unset, it takes the default its owner gives. "1", "yes" and the empty value are on; "0", "00"
// and "0ff" are off. New switches follow this rule. A few older switches document a rule of their
// own; each such rule has one reader below, and each switch's owner names the one it documents:
//
//   psx_switch_on           set and not beginning with "0" is on; unset gives the default
//   psx_switch_on_nonempty  the same, but an empty value counts as unset
//   psx_switch_begins_1     on only when set and beginning with "1"; default off
//   psx_switch_is           set to exactly the given text
//   psx_switch_yes          set: on when it begins with 1, o, t or y in either case ("1", "on",
//                           "true", "yes"), off otherwise (also when empty); unset: the default
//   psx_switch_not_0_or_n   on unless set and beginning with 0, n or N; default on
//   psx_switch_int          a decimal integer, as atoi reads it; unset or empty gives the default
//   psx_switch_count        a positive decimal count, as atoi reads it; 0 when unset, empty or not
//                           positive
//   psx_switch_u32_auto     a number with automatic base (0x hex, leading 0 octal, else decimal),
//                           taken only when set and not empty
//   psx_switch_text         the value itself, null when unset
//
// The number readers keep their reading rule, but a value that is not wholly a number as written
// ("abc", "12kb", "0x10" for a decimal switch) is reported on standard error with the switch, its
// value and what is used instead.
//
// None of the readers caches: each looks at the environment when called. Owners read a switch once,
// at start-up or on first use, keep the answer (most in an int that is -1 until read) and never
// read it on a hot path; tests that set a variable then drop the owner's cached answer.
#pragma once
#include <cstdint>

extern "C" {

// 1 or 0 by the house rule; dflt (returned as given) when the variable is unset.
int psx_switch_on(const char* name, int dflt);
// As psx_switch_on, except that an empty value also gives dflt.
int psx_switch_on_nonempty(const char* name, int dflt);
// 1 when the variable is set and its value begins with "1", else 0.
int psx_switch_begins_1(const char* name);
// 1 when the variable is set and its value is exactly text, else 0.
int psx_switch_is(const char* name, const char* text);
// 1 when the variable is set and its value begins with 1, o, O, t, T, y or Y; 0 for any other set
// value, the empty one included; dflt (returned as given) when the variable is unset.
int psx_switch_yes(const char* name, int dflt);
// 0 when the variable is set and its value begins with "0", "n" or "N"; else 1 (also when unset).
int psx_switch_not_0_or_n(const char* name);
// The value as a decimal integer the way atoi reads it (leading blanks and a sign accepted,
// reading stops at the first non-digit, no digits give 0), clamped to the range of int; dflt when
// the variable is unset or empty. A value that is not wholly one integer in the int range is
// reported with the number used.
int psx_switch_int(const char* name, int dflt);
// A count read as psx_switch_int reads it: the count when it is positive, else 0 (also when the
// variable is unset or empty). A set value that gives no positive count is reported, except a
// plain "0", naming `otherwise` (what the owner does without a count); a count read from a value
// with trailing text is reported with the count used.
int psx_switch_count(const char* name, const char* otherwise);
// 1 with *out set to the value read as strtoul reads it with base 0 (truncated to 32 bits) when
// the variable is set and not empty; 0 otherwise, *out unchanged. A value with text after the
// number, or none, is reported with the number used.
int psx_switch_u32_auto(const char* name, uint32_t* out);
// The value, or null when the variable is unset. The text belongs to the environment: copy it
// before the environment can change.
const char* psx_switch_text(const char* name);
}
