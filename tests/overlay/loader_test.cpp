// The overlay loader over a cache of built test shards: the scan and its ABI preflight, the
// refusals of loading one shard (each message exactly), folder permissions, BIOS-resident shards
// and the publication of freshly compiled shards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "guest_funcs.h"
#include "interp/guest_machine.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_posix.h"
#include "shard_cache.h"

namespace {

namespace fs = std::filesystem;
using vxtest::GuestMachine;
using vxtest::ShardCache;
namespace shard = vxtest::shard;

// Runs the overlay loader over scratch directories of built shards and checks each outcome by the
// last message, the counters and the files left on disk. The Loader fixture pokes the guest code
// the shards stand for and can load one shard directly, past the scan. Publication builds on it:
// the loader is started over an empty tag directory, then files are staged and taken through
// prepare and commit. Environment switches and the files a scan should find have to be in place
// before the start or a rescan. The loader's state is global, so a second start in one test
// follows a reset.
std::string last_msg() { return overlay_loader_last_msg(); }

struct Loader : ::testing::Test {
    GuestMachine m;
    ShardCache cache;
    // Puts sum and add into RAM, the code the good shard has functions for.
    void SetUp() override {
        m.poke(GF_SUM_ADDR, std::vector<uint32_t>(gf_sum_words, gf_sum_words + GF_COUNT(gf_sum_words)));
        m.poke(GF_ADD_ADDR, std::vector<uint32_t>(gf_add_words, gf_add_words + GF_COUNT(gf_add_words)));
    }
    // Starts the loader over an empty cache (once), then loads one shard directly.
    int load(const std::string& path) {
        // Some tests load several shards in a row and expect their counts to add up in one
        // session, so only the first load starts the loader.
        if (!started) {
            cache.start();
            started = true;
        }
        // The tests expect the number of candidates registered, 0 for a refusal and -1 for a
        // duplicate of a loaded pair.
        return vx_overlay::load_one_dll(path.c_str(), nullptr);
    }
    // Set by load() alone; a test that calls cache.start() itself leaves it false.
    bool started = false;
};

TEST_F(Loader, RefusalsNameTheirCause) {
    // These shards go into a directory of their own, so the start finds an empty cache and each
    // refusal comes from the direct load.
    const std::string abi0 = cache.add(shard::NO_ABI, "", true, cache.scratch.path() + "/a");
    const std::string abi20 = cache.add(shard::ABI20, "", true, cache.scratch.path() + "/a");
    const std::string pair = cache.add(shard::PAIR_MISMATCH, "", true, cache.scratch.path() + "/a");
    const std::string missing = cache.add(shard::MISSING_EXPORT, "", true, cache.scratch.path() + "/a");
    const std::string bare = cache.add(shard::GOOD, "00200000_00000001", false, cache.scratch.path() + "/a");
    // Built from two fixtures: a DLL that exports a pair id, beside a manifest that has no P line.
    // A pair id on one side only is a mismatch too.
    const std::string no_pair = cache.scratch.path() + "/a/00300000_00000001.dll";
    fs::copy_file(vxtest::shard_fixture(shard::GOOD, ".dll"), no_pair);
    fs::copy_file(vxtest::shard_fixture(shard::WRONG, ".ranges"), cache.scratch.path() + "/a/00300000_00000001.ranges");

    EXPECT_EQ(load(abi0), 0);
    // The runtime's ABI is 0x15. A shard without the ABI export reads as 0x0 and is refused like
    // one of a wrong number. The escaped bytes are a dash in UTF-8.
    EXPECT_EQ(last_msg(), "ABI/flavor mismatch in " + abi0 +
                              ": dll=0x0 runtime=0x15 \xE2\x80\x94 rejecting without pathname deletion");
    EXPECT_EQ(load(abi20), 0);
    // 0x14 is 20, one below the runtime's number; an older ABI is not accepted.
    EXPECT_EQ(last_msg(), "ABI/flavor mismatch in " + abi20 +
                              ": dll=0x14 runtime=0x15 \xE2\x80\x94 rejecting without pathname deletion");
    EXPECT_EQ(load(pair), 0);
    EXPECT_EQ(last_msg(), "DLL/manifest pair mismatch in " + pair +
                              " -- rejecting without deleting (publication may be in progress)");
    EXPECT_EQ(load(no_pair), 0) << "a pair id export beside a manifest without P";
    EXPECT_EQ(last_msg(), "DLL/manifest pair mismatch in " + no_pair +
                              " -- rejecting without deleting (publication may be in progress)");
    EXPECT_EQ(load(missing), 0);
    // One missing function refuses the whole shard, so none of its other functions become
    // candidates either.
    EXPECT_EQ(last_msg(), "manifest/export mismatch in " + missing + ": missing func_80100000 -- rejecting whole DLL");
    EXPECT_EQ(load(bare), 0);
    EXPECT_EQ(last_msg(), "no/empty manifest " + cache.scratch.path() +
                              "/a/00200000_00000001.ranges \xE2\x80\x94 DLL left to interpreter");
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    // Starts at -1, so the 0 expected below must have been written by the loader.
    int loads = -1;
    overlay_loader_get_counters(&loads, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    EXPECT_EQ(loads, 0);
    // The loader only declines to use these files. A mismatch may just mean that a new pair is
    // half written, and deleting it would break that publication.
    EXPECT_TRUE(fs::exists(abi0) && fs::exists(missing)) << "refused shards stay on disk";
}

TEST_F(Loader, ADuplicatePairReusesTheFirstBundle) {
    const std::string first = cache.add(shard::GOOD, "", true, cache.scratch.path() + "/gcc");
    // The same build under another file name, so the path is new but the pair id is one already
    // loaded.
    const std::string second = cache.add(shard::GOOD, "00100000_00000011", true, cache.scratch.path() + "/gcc");
    EXPECT_EQ(load(first), 2);
    EXPECT_EQ(last_msg(), "loaded " + first + " -> 2 candidates (0 no-manifest)");
    // -1 sets a duplicate apart from a refusal, which returns 0: its functions are available,
    // through the first shard.
    EXPECT_EQ(load(second), -1);
    EXPECT_EQ(last_msg(), "validated duplicate overlay pair in " + second +
                              " -- reusing canonical candidate bundle");
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 2) << "the first shard's candidates are kept, once";
    EXPECT_TRUE(vx_overlay::path_loaded(second.c_str())) << "a duplicate is not tried again";
}

// A function export the manifest has no F line for is not a candidate, and it is counted: the
// shard with sum and add beside a manifest that names add alone.
TEST_F(Loader, AnExportWithoutAManifestLineIsCountedNotRegistered) {
    const std::string dir = cache.scratch.path() + "/a";
    // Added without its own manifest, so the copy below can take the name that belongs to this
    // DLL.
    const std::string p = cache.add(shard::WRONG, "00400000_00000001", false, dir);
    fs::copy_file(vxtest::shard_fixture(shard::NO_ABI, ".ranges"), dir + "/00400000_00000001.ranges");
    // Unlike a manifest line without an export, an export without a manifest line does not refuse
    // the shard: add is still registered.
    EXPECT_EQ(load(p), 1);
    EXPECT_EQ(last_msg(), "loaded " + p + " -> 1 candidates (1 no-manifest)");
    int no_manifest = -1;
    overlay_loader_get_counters(nullptr, nullptr, &no_manifest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(no_manifest, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    // Candidates are looked up by physical address; the mask turns 0x80100000 into 0x00100000.
    EXPECT_EQ(overlay_loader_is_candidate(GF_SUM_ADDR & 0x1FFFFFFFu), 0) << "sum has no manifest line";
}

TEST_F(Loader, TheScanIndexesShardsAndMarksThePreflight) {
    cache.add(shard::GOOD);
    // Only the directory is made, with no shard in it, to see what the scan does with an empty
    // one.
    cache.make_dirs(cache.tag_dir("tcc"));
    cache.start();
    char dir[768];
    ASSERT_EQ(overlay_loader_tag_dir("gcc", dir, sizeof dir), 1);
    EXPECT_EQ(std::string(dir), cache.tag_dir());
    // Counts functions and not files: the single shard has manifest entries for sum and add.
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2);
    EXPECT_EQ(overlay_loader_is_candidate(GF_SUM_ADDR & 0x1FFFFFFFu), 1) << "manifest entries are exact entries";
    // One word past the entry of sum. Being inside a function's code is not enough to be a
    // candidate.
    EXPECT_EQ(overlay_loader_is_candidate(0x00100004u), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0) << "nothing is loaded before guest code runs there";
    // The marker's name carries the ABI in hex, so a marker written for another ABI would not
    // match this one.
    EXPECT_TRUE(fs::exists(cache.tag_dir() + "/.abi_00000015.ok"));
    EXPECT_TRUE(fs::exists(cache.tag_dir("tcc") + "/.abi_00000015.ok")) << "an empty directory is marked too";
    // The region and number are the two fields of the shard's file name, 00100000_00000001.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 1), 1);
}

TEST_F(Loader, ThePreflightRejectsStaleShardsAndMapsNothingWithoutAManifest) {
    const std::string mark = cache.scratch.file("mapped.txt");
    // A shard writes a line to this file when it is mapped, which makes mapping visible from
    // outside the loader.
    setenv("VX_SHARD_CTOR_MARK", mark.c_str(), 1);
    cache.add(shard::GOOD);
    cache.add(shard::ABI20, "00200000_00000003");
    // The DLL itself is good; only the manifest is absent.
    cache.add(shard::GOOD, "00300000_00000001", false);
    cache.start();
    unsetenv("VX_SHARD_CTOR_MARK");
    // The shard without a manifest counts as stale along with the ABI-20 one, which makes 2
    // rejected.
    EXPECT_EQ(last_msg(), "abi preflight: rejected 2 stale DLL(s), kept 1 in " + cache.tag_dir());
    EXPECT_FALSE(fs::exists(cache.tag_dir() + "/.abi_00000015.ok")) << "the sweep runs again at the next scan";
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2) << "only the good shard stays indexed";
    // Mapped: the good shard and the ABI-20 one, each once. The shard without a manifest never was.
    EXPECT_EQ(vxtest::read_text(mark), "mapped\nmapped\n");
}

TEST_F(Loader, FoldersOthersCanWriteToAreRefused) {
    cache.add(shard::GOOD);
    // 0775 adds write permission for the group alone. Setting the mode this way is not subject to
    // the umask, so the message can quote it exactly.
    fs::permissions(cache.tag_dir(), fs::perms(0775));
    // The refusal is also printed to stderr. Only one capture can be open at a time, so each is
    // ended before the next begins.
    testing::internal::CaptureStderr();
    cache.start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
    EXPECT_EQ(last_msg(), "cache folder " + cache.tag_dir() +
                              " is writable by other users (mode 0775) -- its shards are not loaded");
    EXPECT_NE(err.find("vantrelix: overlay cache folder " + cache.tag_dir() + " is writable by other users"),
              std::string::npos)
        << err;
    // A world-writable folder further up is refused as well.
    overlay_loader_reset();
    // The tag directory is made private again, so the next refusal can only come from the folder
    // above it.
    fs::permissions(cache.tag_dir(), fs::perms(0755));
    // 0757 lets all other users write. Whoever can write to a parent folder can swap the
    // directories in it, however strict their own modes are.
    fs::permissions(cache.root + "/" + cache.game, fs::perms(0757));
    testing::internal::CaptureStderr();
    cache.start();
    // Fetched only to end the capture; the text is not compared.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
    fs::permissions(cache.root + "/" + cache.game, fs::perms(0755));
    // No restart is needed: the refusal is not remembered once the permissions are right.
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2) << "a rescan lists the folder once it is private";
}

TEST_F(Loader, ShardsUnderAnotherCacheTagAreReported) {
    // The shard is sound but lies under a tag this build does not read, so the scan finds nothing
    // to index in its own directory.
    cache.add(shard::GOOD, "", true, cache.arch_dir() + "/cg10_00000000_gc00000000_f0");
    cache.start();
    // The whole message is built and then cut like the loader's, because where the cut falls
    // depends on the length of this build's tag.
    const std::string full = "*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/" + cache.tag() +
                             " but shards exist under gcc/cg10_00000000_gc00000000_f0. The autocompile is writing to a "
                             "DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
                             "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                             "build's framework.";
    EXPECT_EQ(last_msg(), full.substr(0, 255)) << "the last-message buffer keeps 255 characters";
}

TEST_F(Loader, BiosResidentShardsArePreloaded) {
    const std::string p = cache.add(shard::GOOD);
    // Drops the four characters of ".dll", so the sidecar has the same base name as the shard.
    const std::string sidecar = p.substr(0, p.size() - 4) + ".resident";
    // 300 blanks put the marker at offset 300, outside the part of the file that is examined.
    vxtest::write_file(sidecar, std::vector<uint8_t>(300, ' '));
    {
        // The marker after the first 255 bytes does not count.
        FILE* f = std::fopen(sidecar.c_str(), "ab");
        std::fputs("vantrelix bios resident shard v1", f);
        std::fclose(f);
    }
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    cache.start();
    const std::string inventory = testing::internal::GetCapturedStderr();
    // Without a valid marker the shard is treated like the others: it is indexed, and loaded only
    // when guest code gets there.
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(inventory,
              "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
              "  [0] 00100000_00000001.dll (region=0x00100000, functions=2)\n");
    // Overwrites the sidecar, so the marker appended next starts at offset 2 and is found.
    vxtest::write_file(sidecar, std::vector<uint8_t>{'#', ' '});
    FILE* f = std::fopen(sidecar.c_str(), "ab");
    std::fputs("vantrelix bios resident shard v1\n", f);
    std::fclose(f);
    // Switched off before the rescan, which would otherwise print the inventory again outside a
    // capture.
    unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    overlay_loader_rescan();
    // Preloading registers both functions with no guest call made, which is what sets a resident
    // shard apart.
    EXPECT_EQ(overlay_loader_registered_count(), 2);
    EXPECT_EQ(last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
}

TEST_F(Loader, SwitchesAreReadAtStartUp) {
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "0", 1);
    // Mixes a comma, blanks and a tab as separators, and includes a zero and a repeated address.
    // Both of those are dropped, which leaves two entries, stored as physical addresses.
    setenv("PSX_NATIVE_BLOCK", "0x80100000, 0 0x80100040\t0x80100000", 1);
    cache.start();
    EXPECT_EQ(last_msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)");
    int suppress = 0;
    uint32_t rate = 0;
    overlay_loader_get_irq_suppress(&suppress, &rate, nullptr);
    EXPECT_EQ(suppress, 1);
    EXPECT_EQ(rate, 1u) << "a rate limit of 0 counts as 1";
    // Has room for four, so an entry kept by mistake would show up in the count.
    uint32_t list[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(list, 4), 2u);
    EXPECT_EQ(list[0], 0x00100000u);
    EXPECT_EQ(list[1], 0x00100040u);
    // The rate limit from above is still in the environment, so the second start sees both
    // switches at once.
    overlay_loader_reset();
    setenv("PSX_OVERLAY_IRQ_SUPPRESS", "1", 1);
    cache.start();
    overlay_loader_get_irq_suppress(&suppress, &rate, nullptr);
    EXPECT_EQ(suppress, 1);
    // A rate of 0 means that every check is skipped, not one in so many.
    EXPECT_EQ(rate, 0u) << "suppression wins over the rate limit";
    // This fixture has no TearDown, so the switches are cleared here.
    vxtest::clear_overlay_switches();
}

// A descriptor number is reused once closed, and the dynamic loader knows objects by the
// "/proc/self/fd/N" name they were loaded under: a second shard opened under the same number must
// still be the file that gets mapped.
TEST(SharedLibraries, TheFileOpenedIsTheFileLoaded) {
    ShardCache cache;
    const std::string a = cache.add(shard::GOOD, "", true, cache.scratch.path() + "/lib");
    const std::string b = cache.add(shard::WRONG, "", true, cache.scratch.path() + "/lib");
    overlay_file fa, fb;
    char err[200];
    ASSERT_EQ(psx_overlay_posix_file_open(a.c_str(), &fa), 1);
    // Kept before the file is closed, to compare with the second file's descriptor.
    const int number = fa.fd;
    void* la = psx_overlay_posix_library_open(&fa, err, sizeof err);
    // The descriptor is closed while the library stays open. POSIX hands out the lowest free
    // number, so the next open normally gets the same one.
    psx_overlay_posix_file_close(&fa);
    ASSERT_NE(la, nullptr) << err;
    ASSERT_EQ(psx_overlay_posix_file_open(b.c_str(), &fb), 1);
    EXPECT_EQ(fb.fd, number) << "the test needs the number reused";
    void* lb = psx_overlay_posix_library_open(&fb, err, sizeof err);
    psx_overlay_posix_file_close(&fb);
    ASSERT_NE(lb, nullptr) << err;
    EXPECT_NE(la, lb);
    EXPECT_NE(psx_overlay_posix_library_symbol(la, "overlay_pair_id"), nullptr);
    // Only the first file exports a pair id. If the dynamic loader had returned the object known
    // under the reused name, the symbol would be found here.
    EXPECT_EQ(psx_overlay_posix_library_symbol(lb, "overlay_pair_id"), nullptr) << "the second file's own exports";
    int funcs = 0;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the count
    // travels through the user pointer.
    EXPECT_EQ(psx_overlay_posix_library_entry(
                  lb, [](void* u, const char*, void*) { ++*static_cast<int*>(u); }, &funcs),
              5);
    EXPECT_EQ(funcs, 5) << "overlay_abi, overlay_init, overlay_flush_cycles and two functions";
    psx_overlay_posix_library_close(la);
    psx_overlay_posix_library_close(lb);
}

// Starts the cache itself and leaves started false, so load() would start it a second time; the
// tests here use prepare and commit instead.
struct Publication : Loader {
    void SetUp() override {
        Loader::SetUp();
        // The tag directory exists but is empty at the start, so shards staged later are unknown
        // to the first scan.
        cache.make_dirs(cache.tag_dir());
        cache.start();
    }
    // Stages a built shard somewhere and returns its path.
    std::string stage(const std::string& dir, const std::string& name, const char* stem = shard::GOOD) {
        // The order of the arguments differs from add(), which takes the stem first and the
        // directory last.
        return cache.add(stem, name, true, dir);
    }
};

TEST_F(Publication, AShardInTheCacheIsCommittedOnce) {
    const std::string p = stage(cache.tag_dir(), "00100000_00000001");
    // Prepare checks the file and returns a handle, or null with the reason in the last message.
    // Nothing is registered until the handle is committed.
    overlay_prepared_shard* s = overlay_loader_prepare_published(p.c_str());
    ASSERT_NE(s, nullptr) << last_msg();
    EXPECT_EQ(overlay_loader_commit_published(s), 2);
    s = overlay_loader_prepare_published(p.c_str());
    ASSERT_NE(s, nullptr);
    // A second prepare of a loaded path succeeds; it is the commit that adds nothing. Each handle
    // goes to commit once and is not used afterwards.
    EXPECT_EQ(overlay_loader_commit_published(s), 0) << "the same path twice";
    EXPECT_EQ(overlay_loader_registered_count(), 2);
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_registered_count(), 2) << "the scan finds the committed shard already loaded";
}

TEST_F(Publication, PathsOutsideTheCacheAreRefused) {
    const std::string outside = stage(cache.scratch.path() + "/elsewhere", "00100000_00000001");
    // The cache root followed by an x: it begins with the same characters as the root but is a
    // different folder, so comparing a plain prefix would let it in.
    const std::string sibling = stage(cache.root + "x/" + cache.game, "00100000_00000001");
    // The folder name in capitals is another path, since paths compare byte for byte.
    const std::string upper = stage(cache.scratch.path() + "/CACHE/" + cache.game, "00100000_00000001");
    // Nine hex digits in the second field, so this is not a shard name although the file is inside
    // the cache.
    const std::string long_name = stage(cache.tag_dir(), "00100000_000000001");
    const std::string link = cache.tag_dir() + "/00100000_00000002.dll";
    // The link lies in the right directory under a valid name, but the file it names is outside
    // the cache.
    fs::create_symlink(outside, link);
    // Gives the link a manifest, so a missing one cannot be the reason for the refusal.
    fs::copy_file(vxtest::shard_fixture(shard::GOOD, ".ranges"), cache.tag_dir() + "/00100000_00000002.ranges");
    for (const std::string& p : {outside, sibling, upper, long_name, link}) {
        EXPECT_EQ(overlay_loader_prepare_published(p.c_str()), nullptr) << p;
        EXPECT_NE(last_msg().find("publication rejected"), std::string::npos) << p << ": " << last_msg();
    }
    EXPECT_EQ(overlay_loader_prepare_published(""), nullptr);
}

TEST_F(Publication, AFileReplacedAfterItsCheckIsNotCommitted) {
    const std::string p = stage(cache.tag_dir(), "00100000_00000001");
    overlay_prepared_shard* s = overlay_loader_prepare_published(p.c_str());
    ASSERT_NE(s, nullptr);
    const std::string other = stage(cache.tag_dir(), "00100000_00000009", shard::WRONG);
    // The rename puts a different file under the checked path in one step. The path alone still
    // looks right, so commit has to notice that the file behind it changed.
    fs::rename(other, p);
    EXPECT_EQ(overlay_loader_commit_published(s), 0);
    EXPECT_EQ(last_msg(), "publication rejected: " + p + " changed before it was committed");
    // Neither the checked file nor its replacement gets registered.
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

TEST_F(Publication, ALoadFreezeRefusesCommits) {
    const std::string p = stage(cache.tag_dir(), "00100000_00000001");
    overlay_prepared_shard* s = overlay_loader_prepare_published(p.c_str());
    ASSERT_NE(s, nullptr);
    // Set between the two steps, so it is the commit that meets the freeze and not the prepare.
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_commit_published(s), 0);
    overlay_loader_rescan();
    // The staged shard lies in the tag directory, so a rescan that did its work would have counted
    // 2 here.
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0) << "a frozen loader does not rescan";
    // The freeze belongs to the global loader state and is lifted so that later tests can load.
    overlay_loader_set_load_freeze(0);
}

TEST_F(Publication, AShardWithoutAManifestIsNeverMapped) {
    const std::string mark = cache.scratch.file("mapped.txt");
    const std::string p = cache.add(shard::GOOD, "00100000_00000001", false);
    setenv("VX_SHARD_CTOR_MARK", mark.c_str(), 1);
    EXPECT_EQ(overlay_loader_prepare_published(p.c_str()), nullptr);
    unsetenv("VX_SHARD_CTOR_MARK");
    // The file is created by the first shard that gets mapped, so its absence shows that no code
    // of this one was run before the refusal.
    EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
