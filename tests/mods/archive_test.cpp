// The package archive installer: archives written by zlib at every level, by the zip tool and by
// Python's zipfile install; crafted archives are refused with their message and leave no staging
// folder behind. Also built with ASan and UBSan (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <random>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "zip_writer.h"

using namespace VantrelixV4;
using vxtest::make_zip;
using vxtest::ZipEntry;

namespace fs = std::filesystem;

namespace {

// The length comes from the string itself, so text with embedded NUL bytes is copied whole.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The first argument of manifest_identity ends up as format_version: 5 is accepted here, while
// ManifestFaultsPassThrough passes 9 and is refused. Whatever is given in tables follows the
// target header, so it has to open with a table header of its own or its keys would join that
// target.
std::string manifest_text(const std::string& version = "1.0.0", const std::string& tables = "") {
    return vxtest::manifest_identity(5, "demo", version) + "[[target]]\ngame_id = \"*\"\n" + tables;
}

// Level 6 deflates the manifest by default; -1 stores it unchanged.
ZipEntry manifest_entry(const std::string& version = "1.0.0", int level = 6) {
    return {"manifest.toml", bytes(manifest_text(version)), level};
}

// The fixed seed gives the same bytes on each run, so two calls with one size agree. One byte in
// seven is random and the six between are the letters "ackage", so deflate finds repeats but still
// has to code literals.
std::vector<uint8_t> blob(size_t size) {
    std::mt19937 rng(3);
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; ++i) d[i] = i % 7 == 0 ? uint8_t(rng()) : uint8_t("package"[i % 7]);
    return d;
}

// A mods root and a separate folder for the archives.
class Install {
    vxtest::ScratchDir root_, archives_;

public:
    // Declared after root_ because its initialiser reads root_.path(), and members are built in
    // declaration order. On destruction the manager goes first, while its folder still exists.
    ModPackageManager manager{root_.path()};

    // Writes the archive to disk and installs it from there. Each call reuses the same path, so a
    // second run on one Install overwrites the first archive but keeps the mods root and the
    // manager's state.
    bool run(const std::vector<uint8_t>& zip, std::string* error, std::string* id = nullptr,
             std::string* version = nullptr) {
        // The name disagrees with the manifest on both id and version, so a value taken from the
        // file name would show up in the results.
        const std::string path = archives_.file("not-demo-9.9.9.zip");
        vxtest::write_file(path, zip);
        return manager.install_archive(path, id, version, error);
    }
    // For archives that an outside tool has already written; a null id and version mean the caller
    // does not want them back.
    bool run_file(const std::string& path, std::string* error) {
        return manager.install_archive(path, nullptr, nullptr, error);
    }

    // Nothing under .staging: every failed installation cleaned up after itself.
    bool staging_empty() const {
        // A staging folder that was never created counts as empty. If the folder cannot be read,
        // is_empty returns false through the error code, so the expectation fails instead of an
        // exception ending the test.
        std::error_code ec;
        return !fs::exists(root_.file(".staging")) || fs::is_empty(root_.file(".staging"), ec);
    }
    std::string root() const { return root_.path(); }
    std::string file(const std::string& name) const { return root_.file(name); }
    std::string archive_dir() const { return archives_.path(); }
};

// Every file under a folder, by relative path.
std::map<std::string, std::vector<uint8_t>> tree(const std::string& dir) {
    // The map sorts by path, so two trees compare equal whatever order the file system lists them
    // in. Folders are left out: an empty one has to be checked separately, as is done for assets.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = vxtest::read_file(e.path().string());
    return files;
}

}  // namespace

TEST(ArchiveInstall, ZlibAtEveryLevelAndStored) {
    // 60,000 bytes is more than deflate's 32 KiB window, so the inflater must resolve back
    // references after the window has moved on.
    const std::vector<uint8_t> data = blob(60000);
    // -1 writes stored entries, while 0 is still a deflate stream, made of uncompressed blocks.
    // The two take different paths through the installer.
    for (int level = -1; level <= 9; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        Install in;
        const std::vector<uint8_t> zip = make_zip({
            {"assets/", {}, -1},
            manifest_entry("1.0.0", level),
            {"data/blob.bin", data, level},
            {"sub\\file.txt", bytes("backslashes separate"), level},
            {"x/../y.txt", bytes("normalised"), level},  // lands at y.txt
            {"empty.bin", {}, level},
        });
        std::string error, id, version;
        ASSERT_TRUE(in.run(zip, &error, &id, &version)) << error;
        EXPECT_EQ(id, "demo");  // from the manifest, not the archive's file name
        EXPECT_EQ(version, "1.0.0");
        const std::string dest = in.file("packages/demo/1.0.0");
        EXPECT_TRUE(fs::is_directory(dest + "/assets"));
        const auto files = tree(dest);
        // The folder entry assets/ is missing here because tree lists files alone. The name
        // written with a backslash is expected under sub/, and the empty file must exist although
        // it has no payload.
        const std::map<std::string, std::vector<uint8_t>> want = {{"manifest.toml", bytes(manifest_text())},
                                                                  {"data/blob.bin", data},
                                                                  {"sub/file.txt", bytes("backslashes separate")},
                                                                  {"y.txt", bytes("normalised")},
                                                                  {"empty.bin", {}}};
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps, blob included, on a
        // mismatch.
        EXPECT_TRUE(files == want);
        // The path is normalised before folders are made, so the step that cancels out leaves no x
        // folder behind.
        EXPECT_FALSE(fs::exists(dest + "/x"));
        // The new package is in the manager's list with no scan in between; at() throws and fails
        // the test if it is not.
        const ModPackage& p = in.manager.packages().at("demo").at("1.0.0");
        EXPECT_EQ(p.directory, fs::path(dest));
        EXPECT_TRUE(in.staging_empty());
    }
}

TEST(ArchiveInstall, ArchivesMadeByZipAndPythonZipfile) {
    const std::vector<uint8_t> data = blob(40000);
    vxtest::ScratchDir src;
    fs::create_directories(src.file("data/deep"));
    vxtest::write_file(src.file("manifest.toml"), bytes(manifest_text()));
    vxtest::write_file(src.file("data/deep/blob.bin"), data);
    vxtest::write_file(src.file("data/readme.txt"), bytes("read me\n"));
    // A negative level selects stored mode. The script writes files alone, so its archives have no
    // folder entries and the installer must create data/deep from the file's name; zip -r does add
    // folder entries, which covers the other case.
    const std::string python =
        "import os, sys, zipfile\n"
        "src, out, level = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
        "mode = zipfile.ZIP_STORED if level < 0 else zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(out, 'w', mode, compresslevel=None if level < 0 else level) as z:\n"
        "    for d, _, files in os.walk(src):\n"
        "        for f in sorted(files):\n"
        "            p = os.path.join(d, f)\n"
        "            z.write(p, os.path.relpath(p, src))\n";
    // The script sits outside src, otherwise it would be packed along with the package and
    // installed.
    vxtest::ScratchDir tools;
    const std::string script = tools.file("zip_it.py");
    vxtest::write_file(script, bytes(python));
    struct Maker {
        std::string tool;
        int level;
    };
    std::vector<Maker> makers;
    // Ten zip levels and eleven Python ones, where -1 means stored, make 21 archives of the same
    // tree.
    for (int level = 0; level <= 9; ++level) makers.push_back({"zip", level});
    for (int level = -1; level <= 9; ++level) makers.push_back({"python3", level});
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.tool + " level " + std::to_string(m.level));
        Install in;
        const std::string out = in.archive_dir() + "/made.zip";
        // zip runs from inside the source folder so that entry names are relative and
        // manifest.toml sits at the archive root. -X leaves out extra file attributes. The Python
        // script gets the same result with relpath.
        const std::string command =
            m.tool == "zip" ? "cd '" + src.path() + "' && zip -q -r -X -" + std::to_string(m.level) + " '" + out + "' ."
                            : "python3 '" + script + "' '" + src.path() + "' '" + out + "' " + std::to_string(m.level);
        ASSERT_EQ(std::system(command.c_str()), 0) << command << " (the zip tool and python3 must be installed)";
        std::string error;
        ASSERT_TRUE(in.run_file(out, &error)) << error;
        EXPECT_TRUE(tree(in.file("packages/demo/1.0.0")) == tree(src.path()));
    }
}

TEST(ArchiveInstall, CraftedArchivesAreRefusedAndLeaveNothing) {
    const std::vector<uint8_t> data = blob(5000);
    // The valid manifest comes first, so a refusal is due to the added entry and not to a missing
    // manifest.
    const auto with = [&](ZipEntry e) { return make_zip({manifest_entry(), std::move(e)}); };
    const auto named = [&](const std::string& name) { return with({name, bytes("x")}); };
    std::vector<uint8_t> no_end = make_zip({manifest_entry()});
    // The end record is 22 bytes and its comment at most 65,535, hence the window of 65,557. With
    // 65,536 zeros behind it the record starts 65,558 bytes from the end, one byte too early to be
    // found.
    no_end.insert(no_end.end(), 65536, 0);  // the end record is no longer in the last 65,557 bytes
    std::vector<uint8_t> bad_dir_size = make_zip({manifest_entry()});
    // Ten bytes before the end is offset 12 of the 22-byte end record, the central directory's
    // size. The new value is far larger than the archive.
    vxtest::put32(bad_dir_size, bad_dir_size.size() - 10, 0xFFFFFF00);
    std::vector<uint8_t> flipped = with({"data/blob.bin", data});  // a stored entry with one byte changed
    // Behind the payload come two central records of 46 bytes plus a 13-byte name each and the
    // 22-byte end record, 140 bytes together. Byte 200 from the end therefore lies inside the
    // blob, where the sizes still agree and the checksum has to catch the change.
    flipped[flipped.size() - 200] ^= 0xFF;
    std::vector<ZipEntry> many;
    // 4,096 empty files and the manifest make 4,097 entries, one more than LimitsThatAreAccepted
    // installs.
    for (int i = 0; i < 4096; ++i) many.push_back({"f" + std::to_string(i), {}});
    many.push_back(manifest_entry());

    // Each row holds a label, an archive with one fault and the exact message. Paths are quoted
    // after backslashes became slashes, with control bytes spelled out in hex. In the size row two
    // entries declare 128 MiB each, which is exactly 256 MiB, and the manifest's own bytes take
    // the sum over the limit. The 21-byte row is one byte short of the smallest end record.
    const struct Case {
        const char* name;
        std::vector<uint8_t> zip;
        std::string message;
    } cases[] = {
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"no end record", std::vector<uint8_t>(100, 'x'), "ZIP end record is missing"},
        {"end record before the search window", no_end, "ZIP end record is missing"},
        {"4,097 entries", make_zip(many), "ZIP central directory is invalid"},
        {"central directory past the end", bad_dir_size, "ZIP central directory is invalid"},
        {"no entries", make_zip({}), "archive root does not contain manifest.toml"},
        {"entry count beyond the records", make_zip({manifest_entry()}, "", 2), "ZIP entry record is invalid"},
        {"encrypted flag", with(ZipEntry("a.txt", bytes("x")).set_flags(1)), "encrypted ZIP entries are not supported"},
        {"method 12", with(ZipEntry("a.txt", bytes("x")).set_method(12)), "ZIP compression method is not supported"},
        {"parent step", named("../evil"), "unsafe ZIP path: ../evil"},
        {"absolute", named("/abs"), "unsafe ZIP path: /abs"},
        {"drive letter", named("C:/x"), "unsafe ZIP path: C:/x"},
        {"backslash steps", named("a\\..\\..\\b"), "unsafe ZIP path: a/../../b"},
        {"a single slash", named("/"), "unsafe ZIP path: /"},
        {"directory climbing out", named("assets/../../"), "unsafe ZIP path: assets/../../"},
        {"NUL in a name", named(std::string("a\0b", 3)), "unsafe ZIP path: a\\x00b"},
        {"line feed in a name", named("a\nb.txt"), "unsafe ZIP path: a\\x0ab.txt"},
        {"manifest only in a folder", make_zip({{"sub/manifest.toml", bytes(manifest_text())}}),
         "archive root does not contain manifest.toml"},
        {"manifest as a folder", make_zip({{"manifest.toml/", {}}}), "archive root does not contain manifest.toml"},
        {"declared sizes above 256 MiB",
         make_zip({manifest_entry(), ZipEntry("a").set_uncompressed_size(0x08000000u),
                   ZipEntry("b").set_uncompressed_size(0x08000000u)}),
         "expanded archive exceeds the size limit"},
        {"stored sizes that differ", with(ZipEntry("data/blob.bin", data).set_uncompressed_size(4999)),
         "stored ZIP entry has inconsistent size"},
        {"stored size past the archive", with(ZipEntry("data/blob.bin", data).set_compressed_size(0x7FFFFFF0u)),
         "ZIP entry payload is invalid"},
        {"deflated size that lies", with(ZipEntry("data/blob.bin", data, 6).set_uncompressed_size(5001)),
         "cannot inflate ZIP entry: data/blob.bin"},
        {"corrupt CRC", with(ZipEntry("data/blob.bin", data, 6).set_crc(0x12345678u)),
         "ZIP entry checksum failed: data/blob.bin"},
        {"corrupted stored byte", flipped, "ZIP entry checksum failed: data/blob.bin"},
        {"local header elsewhere", with(ZipEntry("a.txt", bytes("x")).set_local_header_offset(1)),
         "ZIP local entry is invalid"},
        // 32-bit sums would wrap to a small offset here.
        {"local header at the top of 32 bits", with(ZipEntry("a.txt", bytes("x")).set_local_header_offset(0xFFFFFFF0u)),
         "ZIP local entry is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, so the checks below cannot be satisfied or upset by what an
        // earlier archive left.
        Install in;
        // Both outputs start with a marker because a refused installation must not write to them.
        std::string error, id = "untouched", version = "untouched";
        EXPECT_FALSE(in.run(c.zip, &error, &id, &version));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(id + version, "untoucheduntouched");
        EXPECT_TRUE(in.staging_empty());
        // The packages folder itself must be missing: it is not created until there is something
        // to publish.
        EXPECT_FALSE(fs::exists(in.file("packages")));
        EXPECT_TRUE(in.manager.packages().empty());
    }
}

TEST(ArchiveInstall, ManifestFaultsPassThrough) {
    // A version that would climb out of the mods folder is refused by the manifest reader.
    Install in;
    std::string error;
    EXPECT_FALSE(in.run(make_zip({manifest_entry("1.0.0-x/../../../../escaped")}), &error));
    // The message starts with the staged manifest's path. Its folder name ends in a number derived
    // from the archive, so the two ends of the text are compared and the middle is left open.
    EXPECT_TRUE(error.starts_with(in.file(".staging/install-"))) << error;
    EXPECT_TRUE(error.ends_with("/manifest.toml: package version may use only 0-9, A-Z, a-z, \".\", \"+\" and \"-\""))
        << error;
    EXPECT_TRUE(in.staging_empty());
    EXPECT_FALSE(fs::exists(in.file("packages")));
    // From packages/demo/1.0.0-x the four parent steps lead through demo, packages and the mods
    // root to the folder above it, which is where escaped would have appeared.
    EXPECT_FALSE(fs::exists(fs::path(in.root()).parent_path() / "escaped"));

    // Runs on the same manager, so this also shows that a refused archive does not get in the way
    // of the next one.
    EXPECT_FALSE(in.run(
        make_zip({{"manifest.toml", bytes(vxtest::manifest_identity(9) + "[[target]]\ngame_id = \"*\"\n")}}), &error));
    EXPECT_TRUE(error.ends_with("/manifest.toml: unsupported format_version")) << error;
    EXPECT_TRUE(in.staging_empty());
}

TEST(ArchiveInstall, LimitsThatAreAccepted) {
    {
        Install in;
        std::string error;
        // The longest comment a ZIP can carry puts the end record exactly 65,557 bytes from the
        // end, the first position the search covers. This is the accepted neighbour of the no_end
        // archive above.
        EXPECT_TRUE(in.run(make_zip({manifest_entry()}, std::string(65535, 'c')), &error)) << error;
    }
    {
        std::vector<ZipEntry> entries;
        // 4,095 numbered files and the manifest reach the entry limit of 4,096 exactly. Each file
        // holds its own number.
        for (int i = 0; i < 4095; ++i) entries.push_back({"f/" + std::to_string(i), bytes(std::to_string(i))});
        entries.push_back(manifest_entry());
        Install in;
        std::string error;
        ASSERT_TRUE(in.run(make_zip(entries), &error)) << error;
        EXPECT_EQ(tree(in.file("packages/demo/1.0.0")).size(), 4096u);
    }
}

TEST(ArchiveInstall, PublicationNeverReplaces) {
    Install in;
    std::string error;
    // Kept in a variable because the staging folder's name is computed from these exact bytes
    // further down.
    const std::vector<uint8_t> zip = make_zip({manifest_entry(), {"a.txt", bytes("first")}});
    ASSERT_TRUE(in.run(zip, &error)) << error;
    // The same version again, from another archive: refused, the first copy untouched.
    EXPECT_FALSE(in.run(make_zip({manifest_entry(), {"a.txt", bytes("second")}}), &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_EQ(vxtest::read_text(in.file("packages/demo/1.0.0/a.txt")), "first");
    EXPECT_TRUE(in.staging_empty());

    // A staging folder left by an interrupted run of the same archive blocks it and is kept.
    const std::string left = in.file(".staging/install-" + std::to_string(crc32(0, zip.data(), uInt(zip.size()))));
    fs::create_directories(left);
    EXPECT_FALSE(in.run(zip, &error));
    // Version 1.0.0 is still installed at this point, yet the message is about staging: that check
    // comes before the one for an installed version.
    EXPECT_EQ(error, "install staging path already exists; remove " + left);
    EXPECT_TRUE(fs::is_directory(left));
}

TEST(ArchiveInstall, InstalledPayloadPathsPointIntoThePackage) {
    const std::vector<uint8_t> payload = blob(3000);
    // The overlay's sha256 in the manifest has to match the payload, so it is computed from the
    // same bytes that go into the archive.
    const std::string sha = fingerprint_text(payload.data(), payload.size());
    // 64 hex digits, the length of a SHA-256, with no real disc behind it. The manifest's target
    // and the resolve call below have to use the same value to match.
    const std::string disc(64, 'd');
    // The feature is on by default, so resolve includes its overlay without a selection being made
    // first.
    const std::string text =
        vxtest::manifest_identity(5, "demo", "1.0.0") + "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc +
        "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"o/p.bin\"\nsha256 = \"" +
        sha + "\"\n";
    Install in;
    std::string error;
    ASSERT_TRUE(in.run(make_zip({{"manifest.toml", bytes(text)}, {"o/p.bin", payload, 9}}), &error)) << error;
    // The manifest is read while it lies in staging, but the overlay must name the published
    // folder, since the staging path is gone after installation.
    EXPECT_EQ(in.manager.packages().at("demo").at("1.0.0").overlays.at(0).file,
              fs::path(in.file("packages/demo/1.0.0/o/p.bin")));
    // Resolved straight after installation, without a rescan.
    const ModResolution r = in.manager.resolve("GAME", "", disc);
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    ASSERT_EQ(r.overlays.size(), 1u);
    // resolve hands back the file's contents, so this fails if the recorded path cannot be read.
    EXPECT_EQ(r.overlays[0].payload, payload);
}
