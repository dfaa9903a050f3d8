// The lobby client's interface (rooms, members, signalling and the session launch). This build
// has no lobby: requests answer -1, questions 0 or an empty text, and setters do nothing. Only the
// default endpoint and the BIOS settlement have answers of their own.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
int psx_lobby_connect(const char* url);
int psx_lobby_create(const char* name, int max_slots);
int psx_lobby_join(const char* room);
int psx_lobby_leave(void);
int psx_lobby_kick(const char* player);
int psx_lobby_move_member(const char* player, int slot);
int psx_lobby_set_match_caps(const char* caps);
int psx_lobby_member_latency_ms(int index);
int psx_lobby_send_signal(const char* to, const char* payload);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(void);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int index, char* text, size_t size);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, char* text, size_t size);
int psx_lobby_member_is_host(int index);
int psx_lobby_poll_signal(char* from, size_t from_size, char* payload, size_t payload_size);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_launch_pending(void);
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_join_info(void);
const char* psx_lobby_match_caps(void);
const char* psx_lobby_turn_credentials(void);
const char* psx_lobby_bios_offer(void);
const char* psx_lobby_game_version(void);  // "dev"
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game_id, uint32_t entry_pc);
void psx_lobby_set_disc_fp(const char* fingerprint);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_set_bios_offer(const char* offer);
void psx_lobby_clear_launch_pending(void);
// PSX_NET_LOBBY_URL when set and not empty, else the default endpoint (no caller in this build).
const char* psx_lobby_default_url(void);
// Writes "openbios" (at most size - 1 characters, terminated) and returns 0; -1 without a text or
// with a size under 9 (no caller in this build).
int psx_lobby_settle_session_bios(char* text, size_t size);
}
