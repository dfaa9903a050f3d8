// Stand-ins for start-up and shutdown steps whose owners are not in this build (see
// pending_owners.h). They keep each step in its place; none has an effect beyond its answer.
#include "frontend/pending_owners.h"

#include "config/game_config.h"

void pending_widescreen_configure(const VantrelixV4::GameConfig&) {}
void pending_widescreen_set_netplay_local_viewport(int, int) {}

void pending_refresh_widescreen_projection(void) {}
int pending_ws_native_wide_active(void) { return 0; }
int pending_ws_nw_extra(void) { return 0; }
