// vantrelix-shardgen: the overlay compile job of this project. It reads the capture store the
// runtime writes, finds the captured functions of the overlay region, translates the subset of
// MIPS it knows into C (mips_translate.h), compiles that into one shard with the C compiler, writes
// the shard and its manifest into the runtime's overlay cache, and reports on standard output with
// the two lines of the compile job protocol:
//   PSX_SHARD_PUBLISHED <path of the shard>
//   PSX_SHARD_RESULT ok=<functions compiled> failed=<functions that did not compile> skipped=<...>
//
//   vantrelix-shardgen --captures <store> --game-toml <game.toml> --out-dir <cache root>
//                      --compiler gcc|tcc [--tcc <tcc>] [--runtime-include <dir>] [--recompiler <path>] [--cps]
//
// It takes the arguments of the command the runtime builds (the recompiler and --cps mean nothing
// here); --captures and --out-dir default to PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CACHE_DIR, which
// the runtime gives the job's environment. The game id, the configuration hash of the cache tag and
// the overlay region's floor come from game.toml through the runtime's own configuration library,
// so the shard lands in the folder the runtime reads. The shard is named after the region floor and
// the CRC-32 of its manifest: a capture that holds nothing new gives a name that exists already,
// and nothing is compiled twice.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "config/game_config.h"
#include "core/host_state.h"
#include "frontend/startup_config.h"
#include "mips_translate.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_manifest.h"
#include "platform/child_process.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCaptureMax = size_t(256) << 20;
constexpr const char* kUsage =
    "usage: vantrelix-shardgen --captures <store> --game-toml <game.toml> --out-dir <cache root> "
    "--compiler gcc|tcc [--tcc <tcc>] [--runtime-include <dir>] [--recompiler <path>] [--cps]\n";

struct Options {
    std::string captures, game_toml = "game.toml", out_dir, compiler = "gcc", tcc, include;
};

bool parse_args(int argc, char** argv, Options* o) {
    if (const char* v = std::getenv("PSX_OVERLAY_CAPTURES")) o->captures = v;
    if (const char* v = std::getenv("PSX_OVERLAY_CACHE_DIR")) o->out_dir = v;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string* value = a == "--captures"          ? &o->captures
                             : a == "--game-toml"       ? &o->game_toml
                             : a == "--out-dir"         ? &o->out_dir
                             : a == "--compiler"        ? &o->compiler
                             : a == "--tcc"             ? &o->tcc
                             : a == "--runtime-include" ? &o->include
                                                        : nullptr;
        std::string ignored;
        if (a == "--recompiler") value = &ignored;
        if (a == "--cps") continue;
        if (!value || i + 1 >= argc) {
            std::fprintf(stderr, "shardgen: unknown or incomplete argument %s\n%s", a.c_str(), kUsage);
            return false;
        }
        *value = argv[++i];
    }
    if (o->captures.empty() || o->out_dir.empty() || (o->compiler != "gcc" && o->compiler != "tcc") ||
        (o->compiler == "tcc" && o->tcc.empty())) {
        std::fprintf(stderr, "shardgen: a capture store, a cache root and a compiler are needed\n%s", kUsage);
        return false;
    }
    if (o->include.empty()) o->include = VX_SHARDGEN_INCLUDE_DIR;
    return true;
}

// Creates the missing folders of `dir`, each writable by its owner alone: the runtime loads no
// shard from a folder that others may write to.
bool make_private_dirs(const fs::path& dir) {
    fs::path p;
    for (const fs::path& part : dir) {
        p /= part;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) continue;
        if (::mkdir(p.c_str(), 0755) != 0 || ::chmod(p.c_str(), 0755) != 0) return false;
    }
    return true;
}

// Runs the compiler from its argument vector; its output goes to standard error on failure.
bool compile(const Options& o, const std::string& source, const std::string& out) {
    std::vector<std::string> argv;
    if (o.compiler == "tcc") {
        argv = {o.tcc, "-shared", "-I", o.include, "-o", out, source};
    } else {
        argv = {"gcc", "-O1", "-shared", "-fPIC", "-fvisibility=hidden", "-fwrapv", "-fno-strict-aliasing", "-w",
                "-I", o.include, "-o", out, source};
    }
    vx::platform::ChildProcess child;
    if (vx::platform::spawn_piped(argv, vx::platform::environment_with({}, {}), "", &child) != 0) {
        std::fprintf(stderr, "shardgen: cannot start %s\n", argv[0].c_str());
        return false;
    }
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(child.out_fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        output.append(buf, size_t(n));
    }
    ::close(child.out_fd);
    const int code = vx::platform::wait_child_exit(child.pid);
    vx::platform::reap_child(child.pid);
    if (code != 0) std::fprintf(stderr, "shardgen: %s failed (exit %d):\n%s", argv[0].c_str(), code, output.c_str());
    return code == 0;
}

void result(unsigned ok, unsigned failed, unsigned skipped) {
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", ok, failed, skipped);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) return 2;

    VantrelixV4::GameConfig game;
    try {
        game = VantrelixV4::load_game_config(o.game_toml);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shardgen: %s\n", e.what());
        return 1;
    }
    const uint32_t floor = effective_overlay_region_floor(game, g_overlay_region_floor);
    const uint32_t hash = VantrelixV4::overlay_codegen_config_hash(game);

    const vx::platform::FileRead file = vx::platform::read_regular_file(o.captures, kCaptureMax);
    if (file.status != vx::platform::ReadStatus::ok || file.truncated) {
        std::fprintf(stderr, "shardgen: cannot read the capture store %s\n", o.captures.c_str());
        return 1;
    }
    std::vector<shardgen::CaptureWindow> windows;
    std::string error;
    if (!shardgen::read_capture_document(std::string(file.bytes.begin(), file.bytes.end()), &windows, &error)) {
        std::fprintf(stderr, "shardgen: %s: %s\n", o.captures.c_str(), error.c_str());
        return 1;
    }

    shardgen::GuestImage image;
    std::vector<uint32_t> executed, dispatched;
    for (const shardgen::CaptureWindow& w : windows) {
        image.add(w.load_addr, w.bytes);
        executed.insert(executed.end(), w.executed_pcs.begin(), w.executed_pcs.end());
        dispatched.insert(dispatched.end(), w.dispatch_pcs.begin(), w.dispatch_pcs.end());
    }
    unsigned skipped = 0;
    std::vector<shardgen::TranslatedFunction> functions;
    for (uint32_t entry : shardgen::find_entries(image, executed, dispatched, floor)) {
        shardgen::TranslatedFunction f;
        std::string why;
        if (shardgen::translate_function(image, entry, floor, &f, &why)) {
            functions.push_back(std::move(f));
        } else {
            ++skipped;
            std::printf("shardgen: 0x%08X left to the interpreter: %s\n", entry, why.c_str());
        }
    }
    if (functions.empty()) {
        result(0, 0, skipped);
        return 0;
    }

    overlay_manifest manifest;
    std::string source = shardgen::shard_prelude();
    for (const shardgen::TranslatedFunction& f : functions) {
        overlay_manifest_entry e{};
        e.addr = f.entry;
        e.crc = f.crc;
        e.valid = 1;
        e.nranges = uint8_t(f.range_start.size());
        for (size_t r = 0; r < f.range_start.size(); ++r) e.start[r] = f.range_start[r], e.len[r] = f.range_len[r];
        manifest.entries.push_back(e);
        source += f.code;
    }
    const std::string manifest_text = overlay_manifest_text(manifest);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X", floor & 0x1FFFFFFFu,
                  crc32_compute(reinterpret_cast<const uint8_t*>(manifest_text.data()), manifest_text.size()));
    const fs::path dir = overlay_cache_tag_dir_for(o.out_dir.c_str(), game.id.c_str(), o.compiler.c_str(), hash);
    const fs::path shard = dir / (std::string(name) + ".dll");
    const unsigned count = unsigned(functions.size());
    if (fs::exists(shard)) {  // the same functions from the same bytes: published already
        result(0, 0, skipped + count);
        return 0;
    }
    if (!make_private_dirs(dir)) {
        std::fprintf(stderr, "shardgen: cannot create %s\n", dir.c_str());
        result(0, count, skipped);
        return 1;
    }

    char scratch_dir[] = "/tmp/vantrelix-shardgen-XXXXXX";
    if (!::mkdtemp(scratch_dir)) {
        std::fprintf(stderr, "shardgen: cannot create a scratch folder\n");
        result(0, count, skipped);
        return 1;
    }
    const std::string c_file = std::string(scratch_dir) + "/" + name + ".c";
    const std::string built = shard.string() + ".tmp-" + std::to_string(::getpid());
    const bool written = vx::platform::write_file_atomic(c_file, source.data(), source.size());
    const bool ok = written && compile(o, c_file, built) &&
                    vx::platform::write_file_atomic((dir / (std::string(name) + ".ranges")).string(),
                                                    manifest_text.data(), manifest_text.size()) &&
                    std::rename(built.c_str(), shard.c_str()) == 0;
    std::remove(c_file.c_str());
    ::rmdir(scratch_dir);
    if (!ok) {
        std::remove(built.c_str());
        result(0, count, skipped);
        return 1;
    }
    std::printf("PSX_SHARD_PUBLISHED %s\n", shard.c_str());
    result(count, 0, skipped);
    return 0;
}
