// The overlay compile job: the outside toolchain that turns the capture store into shards, run as
// a child process when autocapture asks for it (through the code provider, code_provider.h).
//
// The child's standard output and standard error are read by a watch thread for a line protocol:
//   PSX_SHARD_PUBLISHED <path>                      a finished shard in the overlay cache
//   PSX_SHARD_RESULT ok=<n> failed=<n> skipped=<n>  the run's result (further name=digits words may follow)
// A publish-prepare thread checks and loads each announced shard off the emulation thread
// (overlay_loader_prepare_published); the emulation thread commits one per frame
// (autocompile_poll_main), and rescans the cache once the run is collected. Failed runs back off
// (1 s, 2 s, 4 s ... up to 300 s) and, after three in a row, the job reports itself broken once.
//
// The child runs in a process group of its own, with the environment of the runtime plus
// PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES, PSX_OVERLAY_LIVE_AUTOCOMPILE=1 and
// PSX_OVERLAY_FLAVOR=0 (given to the child only; the runtime's own environment is never changed);
// shutdown kills the whole group. A command built by the runtime is started from its argument
// vector; only a free-text command from the game configuration or the environment runs through
// /bin/sh -c, since running it is its job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

enum autocompile_state : int { AUTOCOMPILE_IDLE = 0, AUTOCOMPILE_RUNNING = 1, AUTOCOMPILE_DONE = 2 };

// The job's command as free text (run through /bin/sh -c; at most 4,095 characters kept) and its
// working directory (the runtime's own when null or empty). The first call also makes the job's
// lock. A command whose interpreter or --recompiler/--runtime-include paths do not resolve is
// still configured; the problem is printed and kept as the degraded reason.
void autocompile_configure(const char* command, const char* working_dir);
// The cache directory and capture store path given to the child's environment.
void autocompile_set_cache_paths(const char* cache_dir, const char* capture_path);
// 1 when gcc, cc or clang is an executable file in a PATH directory (probed once).
int autocompile_toolchain_available(void);
// The first problem found with the job, or null when it is healthy.
const char* autocompile_degraded_reason(void);
// The job's status as one JSON object into buf (snprintf rules); returns the formatted length.
int autocompile_status_json(char* buf, size_t size);
// Stops the job: kills the child's process group, joins both threads, empties the queues, state
// idle. Returns the state before. Does nothing before the first configuration.
int autocompile_shutdown(void);

// The provider operations (code_provider.h).
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);

// Parses one result line ("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u", then only blanks and
// name=digits words). 1 with the three values, 0 when it is not a result line.
int autocompile_parse_result_line(const char* line, size_t length, uint32_t* ok, uint32_t* failed,
                                  uint32_t* skipped);
// The back-off after a failure, given the consecutive failures before it (*consecutive, updated):
// the delay in milliseconds before the next request is accepted.
uint64_t autocompile_backoff_ms(uint32_t* consecutive);

// Counters read by tests and the status.
struct autocompile_counters {
    int state;
    uint32_t runs, fails, rescans, consecutive_fails;
    int last_exit;
    int result_seen;
    uint32_t shard_ok, shard_failed, shard_skipped, shard_failed_total;
    uint32_t parse_failures, load_failures, drops;
    uint32_t prepared, prepare_failures;
};
void autocompile_get_counters(autocompile_counters* out);

// The millisecond clock of the retry time (the host's tick count); tests replace it, null restores.
void autocompile_set_clock(uint64_t (*now_ms)(void));
// Returns the job to its state before the first configuration (tests): shuts it down first.
void autocompile_reset(void);
}

// The job's command as an argument vector, started without a shell (the command the runtime builds
// from the toolchain beside it). `display` is its one-line form for messages and the status.
void autocompile_configure_argv(const std::vector<std::string>& argv, const std::string& display,
                                const char* working_dir);
