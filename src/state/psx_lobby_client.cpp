// The inert lobby client: fixed answers only (see psx_lobby_client.h).
#include "state/psx_lobby_client.h"

#include <cstring>

#include "core/psx_switch.h"

namespace {
// The lobby's WebSocket endpoint when PSX_NET_LOBBY_URL names none.
constexpr const char* kDefaultLobbyUrl = "ws://127.0.0.1:8765";
}  // namespace

extern "C" {
// The functions from here to psx_lobby_clear_launch_pending keep no state and read none of their
// parameters, so null pointers and any order of calls are accepted. A connect attempt changes
// nothing in the answers below.
int psx_lobby_connect(const char*) { return -1; }
int psx_lobby_create(const char*, int) { return -1; }
int psx_lobby_join(const char*) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_kick(const char*) { return -1; }
int psx_lobby_move_member(const char*, int) { return -1; }
int psx_lobby_set_match_caps(const char*) { return -1; }
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_signal(const char*, const char*) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_request_start(void) { return -1; }
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
int psx_lobby_list_count(void) { return 0; }
// The buffer is left unwritten, so a caller must go by the result and not read the text.
int psx_lobby_list_get(int, char*, size_t) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(int, char*, size_t) { return 0; }
int psx_lobby_member_is_host(int) { return 0; }
// Always reports no signal, so a loop that polls until 0 ends at once. Neither buffer is touched.
int psx_lobby_poll_signal(char*, size_t, char*, size_t) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }
// The text answers are string literals: never null, valid for the whole run, and not to be freed
// or written to.
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_join_info(void) { return ""; }
const char* psx_lobby_match_caps(void) { return ""; }
const char* psx_lobby_turn_credentials(void) { return ""; }
const char* psx_lobby_bios_offer(void) { return ""; }
const char* psx_lobby_game_version(void) { return "dev"; }
void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(const char*) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, uint32_t) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const char*) {}
void psx_lobby_clear_launch_pending(void) {}

const char* psx_lobby_default_url(void) {
    // A variable that is set but empty counts as unset.
    const char* url = psx_switch_text("PSX_NET_LOBBY_URL");
    return url && *url ? url : kDefaultLobbyUrl;
}

int psx_lobby_settle_session_bios(char* text, size_t size) {
    static constexpr char kToken[] = "openbios";
    // sizeof counts the terminator, 8 letters + 1 = 9, so a size of 8 is refused with the buffer
    // untouched.
    if (!text || size < sizeof kToken) return -1;
    // Copies the terminator along with the letters, so the text is never cut short.
    std::memcpy(text, kToken, sizeof kToken);
    return 0;
}
}
