// The derived disc: built by the real xdelta3 from a delta made at build time (`xdelta3 -e -s`,
// the fixture disc vxone to vxmode1), then reused from the cache without running a decoder; built
// from a CHD stock disc's decoded sectors; stand-in decoders that fail in each way, each with its
// message and no temporary file left; and the Windows argument quoting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "mod_runtime/mod_derived_disc.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime_test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;
using vxtest::printed_by;

namespace {

const std::string kStock = vxtest::disc_fixture("vxone.bin");
const std::string kDerived = vxtest::disc_fixture("vxmode1.bin");

// VANTRELIX_XDELTA3 for the life of the object.
class Decoder {
public:
    explicit Decoder(const fs::path& path) { setenv("VANTRELIX_XDELTA3", path.c_str(), 1); }
    ~Decoder() { unsetenv("VANTRELIX_XDELTA3"); }
};

// A mods folder holding a legacy package "remaster" whose derived disc is vxmode1 made from vxone.
class Remaster {
public:
    Remaster() {
        const fs::path dir = mods_.add("remaster", "");
        fs::copy_file(VX_DERIVED_DELTA, dir / "delta.vcdiff");
        vxtest::write_text(dir / "manifest.toml",
                           vxtest::read_text((dir / "manifest.toml").string()) +
                               "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" +
                               vxtest::sha256_of_file(VX_DERIVED_DELTA) + "\"\noutput_size = " +
                               std::to_string(fs::file_size(kDerived)) + "\noutput_sha256 = \"" +
                               vxtest::sha256_of_file(kDerived) + "\"\n");
        mods_.state(vxtest::legacy_on("remaster"));
        patch_ = dir / "delta.vcdiff";
    }
    fs::path dir() const { return mods_.dir(); }
    fs::path cache() const { return mods_.root() / "cache"; }
    const fs::path& patch() const { return patch_; }
    // Initialise and commit against `stock`; what was printed, and the error when it failed.
    vxtest::Printed commit(const fs::path& stock, bool* ok = nullptr, std::string* error = nullptr) {
        std::string e;
        bool result = false;
        vxtest::Printed p = printed_by([&] {
            EXPECT_TRUE(mod_runtime_initialize(mods_.root(), "GAME", 0x80010000u, {}, &e)) << e;
            result = mod_runtime_commit(stock, &e);
        });
        if (ok) *ok = result;
        if (error) *error = e;
        return p;
    }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache(), ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // An executable shell script in the scratch folder.
    fs::path script(const std::string& name, const std::string& body) const {
        const fs::path p = mods_.dir() / name;
        vxtest::write_text(p, "#!/bin/sh\n" + body);
        chmod(p.c_str(), 0755);
        return p;
    }

private:
    vxtest::ModsFolder mods_;
    fs::path patch_;
};

bool have_xdelta3() { return access(VX_XDELTA3, X_OK) == 0; }

}  // namespace

TEST(DerivedDisc, BuiltByTheRealDecoderThenReusedFromTheCache) {
    if (!have_xdelta3()) GTEST_SKIP() << "no xdelta3 at " VX_XDELTA3 " (Debian package xdelta3)";
    Remaster r;
    bool ok = false;
    std::string error;
    vxtest::Printed p;
    {
        Decoder real(VX_XDELTA3);
        p = r.commit(kStock, &ok, &error);
    }
    ASSERT_TRUE(ok) << error;
    const std::string fp = mod_runtime_fingerprint();
    const fs::path cached = r.cache() / (fp + ".bin");
    const std::string plan =
        "vantrelix: mod plan " + fp + ": remaster 1.0.0; 0 RAM writes, 0 disc patches, 0 overlays, no plugins, a derived disc\n";
    EXPECT_EQ(p.out, "vantrelix: building derived disc for remaster...\nvantrelix: cached derived disc " +
                         cached.string() + "\n" + plan);
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached);
    EXPECT_EQ(vxtest::sha256_of_file(cached.string()), vxtest::sha256_of_file(kDerived));
    EXPECT_EQ(r.cache_files(), std::vector<std::string>({fp + ".bin"}));

    // The next start finds it: no decoder runs (this one would leave a mark) and nothing is said
    // of it but the plan.
    const fs::path mark = r.dir() / "decoder-ran";
    Decoder stand_in(r.script("marking", "touch '" + mark.string() + "'\nexit 1\n"));
    p = r.commit(kStock, &ok, &error);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(p.out, plan);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached);

    // The patch is still checked first: a changed patch fails even with the cache in place.
    vxtest::write_text(r.patch(), "changed");
    r.commit(kStock, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "remaster: derived-disc patch checksum failed");
    EXPECT_FALSE(fs::exists(mark));
}

TEST(DerivedDisc, RebuiltFromACompressedStockDiscAndOverACacheFileOfTheWrongSize) {
    if (!have_xdelta3()) GTEST_SKIP() << "no xdelta3 at " VX_XDELTA3;
    Remaster r;
    Decoder real(VX_XDELTA3);
    bool ok = false;
    std::string error;
    // The CHD is fed to the decoder as the sectors it decodes to, through a temporary image.
    r.commit(vxtest::disc_fixture("vxone.chd"), &ok, &error);
    ASSERT_TRUE(ok) << error;
    const fs::path cached = mod_runtime_effective_disc_path();
    EXPECT_EQ(vxtest::sha256_of_file(cached.string()), vxtest::sha256_of_file(kDerived));
    EXPECT_EQ(r.cache_files().size(), 1u) << "the decoded stock image is gone";

    fs::resize_file(cached, 2352);
    const vxtest::Printed p = r.commit(kStock, &ok, &error);
    EXPECT_TRUE(ok) << error;
    EXPECT_NE(p.out.find("building derived disc"), std::string::npos);
    EXPECT_EQ(vxtest::sha256_of_file(cached.string()), vxtest::sha256_of_file(kDerived));
}

TEST(DerivedDisc, DecoderFailuresLeaveNoTemporaryFile) {
    Remaster r;
    const uint64_t size = fs::file_size(kDerived);
    const fs::path args = r.dir() / "args.txt", fds = r.dir() / "fds.txt";
    struct Case {
        std::string what;
        fs::path decoder;
        std::string error;
    } cases[] = {
        {"exits with 3", r.script("exit3", "exit 3\n"), "trusted xdelta3 decoder failed with exit code 3"},
        {"writes a short output",
         r.script("short", "printf '%s\\n' \"$@\" > '" + args.string() + "'\n(for f in /proc/$$/fd/*; do readlink \"$f\"; "
                           "done) > '" + fds.string() + "'\nhead -c " + std::to_string(size - 1) + " /dev/zero > \"$7\"\n"),
         "remaster: derived disc has the wrong output size"},
        {"writes other bytes", r.script("zeros", "head -c " + std::to_string(size) + " /dev/zero > \"$7\"\n"),
         "remaster: derived disc checksum failed"},
        {"is killed", r.script("killed", "head -c 100 /dev/zero > \"$7\"\nkill -9 $$\n"),
         "trusted xdelta3 decoder was ended by signal 9"},
        {"is missing", r.dir() / "absent", "this mod needs the trusted xdelta3 decoder, but it is missing: " +
                                                (r.dir() / "absent").string()},
        {"cannot run", r.dir() / "args.txt", "cannot start trusted xdelta3 decoder (system error 13: Permission denied)"},
    };
    // A descriptor the runtime holds open without close-on-exec: the decoder must not get it.
    const int leak = open((r.dir() / "leak.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(leak, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d(c.decoder);
        bool ok = true;
        std::string error;
        r.commit(kStock, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(r.cache_files(), std::vector<std::string>());
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    }
    close(leak);

    // The decoder got absolute paths in a fixed order, /dev/null as its standard streams and no
    // other descriptor of ours (the shell adds one of its own for the script it reads).
    const std::string got = vxtest::read_text(args.string());
    const std::string tmp_prefix = (r.cache() / "").string();
    EXPECT_EQ(got.substr(0, got.find(tmp_prefix)), "-f\n-n\n-d\n-s\n" + kStock + "\n" + r.patch().string() + "\n");
    EXPECT_NE(got.find(".tmp." + std::to_string(getpid()) + "\n"), std::string::npos) << got;
    int null_streams = 0;
    for (const std::string& target : vxtest::lines(vxtest::read_text(fds.string()))) {
        if (target == "/dev/null") {
            ++null_streams;
        } else {
            EXPECT_EQ(target, (r.dir() / "short").string());
        }
    }
    EXPECT_EQ(null_streams, 3);

    // A patch that does not match fails before the decoder is looked for.
    vxtest::write_text(r.patch(), "changed");
    Decoder absent(r.dir() / "absent");
    bool ok = true;
    std::string error;
    r.commit(kStock, &ok, &error);
    EXPECT_EQ(error, "remaster: derived-disc patch checksum failed");
}

TEST(DerivedDisc, WindowsArgumentQuoting) {
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"", L""},
        {L"C:\\mods\\xdelta3.exe", L"C:\\mods\\xdelta3.exe"},
        {L"C:\\Program Files\\xdelta3.exe", L"\"C:\\Program Files\\xdelta3.exe\""},
        {L"C:\\my disc\\", L"\"C:\\my disc\\\\\""},       // a trailing backslash is doubled before the quote
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},             // an embedded quote gets a backslash
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},              // backslashes before a quote: 2n + 1
        {L"a\\\\b c", L"\"a\\\\b c\""},                     // elsewhere they stay as they are
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"v\vtab", L"\"v\vtab\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out);
    EXPECT_EQ(decoder_command_line(L"C:\\x d\\xdelta3.exe", L"C:\\stock.bin", L"C:\\p q\\delta.vcdiff", L"C:\\out.tmp.7"),
              L"\"C:\\x d\\xdelta3.exe\" -f -n -d -s C:\\stock.bin \"C:\\p q\\delta.vcdiff\" C:\\out.tmp.7");
}
