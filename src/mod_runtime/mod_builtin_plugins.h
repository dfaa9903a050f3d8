// The enhancements that ship inside the program as plugins: faster CD reads ("psx.cd-speed"),
// faster loading ("psx.fast-loading"), precise geometry ("psx.pgxp") and a bezel picture
// ("psx.bezel"). Each is an activation callback registered under its fixed id by a static
// constructor, before the program's entry; a mod package switches one on by naming the id in a
// plugin entry of an enabled feature and carries the options the callback reads. The callbacks
// keep no state: they turn option values into the frontend's mod settings and device switches.
#pragma once
#include <cstdint>

extern "C" {
// The static constructors (also referred to by the plugin interface, which keeps their units
// linked). Registration results are ignored: the first registration of an id wins.
void psx_register_builtin_speed_plugins(void);  // "psx.fast-loading", then "psx.cd-speed"
void psx_register_builtin_pgxp_plugin(void);
void psx_register_builtin_bezel_plugin(void);

void builtin_cd_speed_activate(void);
void builtin_fast_loading_activate(void);
void builtin_pgxp_activate(void);
void builtin_bezel_activate(void);
}

namespace VantrelixV4 {

// Whether the option's value (read into a buffer of `size` bytes, NUL included) is exactly "true".
bool builtin_option_true(const char* package_id, const char* feature_id, const char* option_id, uint32_t size);
// The option's value when it is a whole base-10 integer above 0 (leading blanks and a sign
// allowed, nothing after the digits; above 4294967295 gives 4294967295), else `fallback`.
uint32_t builtin_option_positive(const char* package_id, const char* feature_id, const char* option_id, uint32_t size,
                                 uint32_t fallback);

}  // namespace VantrelixV4
