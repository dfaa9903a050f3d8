// Manifest reader: one small manifest per refusal message, manifests that must be accepted, and
// the records a full manifest reads into.
#include <gtest/gtest.h>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "test_util.h"

using namespace VantrelixV4;
using vxtest::ScratchDir;

namespace {

// Manifest pieces. Top-level keys go before the first table.
#define IDENT(fv) "format_version = " #fv "\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
// A target without disc_sha256, which is enough for packages that don't overlay the disc. One
// hashless target is also enough to refuse a package whose feature has disc overlays, even when
// another target in it carries a hash.
#define TARGET "[[target]]\ngame_id = \"SLUS-00001\"\n"
// The same target with an exact disc hash, which overlay manifests need on each target. The {H}
// mark is not valid as a hash by itself: read_in swaps it for 64 hex characters before the text
// reaches the reader.
#define TARGET_DISC "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"{H}\"\n"
// The id has to stay "f", because the option, patch and overlay pieces below name that feature as
// their owner. A manifest that needs a second feature spells it out as "g".
#define FEAT "[[feature]]\nid = \"f\"\nname = \"F\"\n"
// A package with no feature table, which the reader treats as the legacy style. The text ends
// inside the target table, so whatever follows must open a table of its own or it would become a
// key of the target.
#define V(fv) IDENT(fv) TARGET
// The usual base for feature-style manifests. The text ends inside the feature table. Rows that
// need a top-level key, such as resolver or conflicts, can't start from this piece and put the key
// between IDENT and the target instead.
#define F(fv) IDENT(fv) TARGET FEAT
// The bounds and default are turned into text by the preprocessor, so they appear as bare TOML
// integers, negative ones included. The piece ends inside the option table, so a row can append
// "step = 3" or disabled_by directly after it. The label is the id plus "-label", which lets the
// constraint messages show which option they quote, as in "b-label must be less than or equal to
// c-label".
#define OPT_INT(id, min, max, def) \
    "[[option]]\nfeature = \"f\"\nid = \"" id "\"\nlabel = \"" id "-label\"\ntype = \"integer\"\nmin = " #min "\nmax = " #max "\ndefault = " #def "\n"
// No default is given, so a manifest that uses this also shows that a boolean option may leave it
// out. The table stays open for an appended disabled_by line.
#define OPT_BOOL(id) "[[option]]\nfeature = \"f\"\nid = \"" id "\"\nlabel = \"B\"\ntype = \"boolean\"\n"
// The patch is left without a replacement on purpose: the caller appends replace, replace_from,
// fields or a condition to the open table. Used by itself it is the row for a patch with none of
// the three replacement forms. The address is a multiple of 4, as the LUI/ORI encoding demands;
// rows that test address limits write their own patch table.
#define EXE_PATCH(expected) "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"" expected "\"\n"
// A complete overlay that passes its checks when the target has a disc hash. {SHA} becomes the
// real digest of payload.bin, unlike {H}, which has the right form but the wrong value. Rows
// append when_feature to the open table.
#define OVERLAY "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"{SHA}\"\n"
// Only for packages without features, since a feature-style package may not hold a derived disc.
// No kind is given, so a row can append a wrong one, and the reader's default applies otherwise.
#define DERIVED \
    "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"{H}\"\noutput_size = 1000\noutput_sha256 = \"{H}\"\n"
// A LUI into register 8 followed by an ORI of register 8 into itself, stored little-endian.
#define LUI_ORI_R8 "0000083C 00000835"

// Has the form of a lowercase SHA-256 digest, 64 hex digits, but matches none of the files written
// here. It therefore passes the format checks and is refused where the reader compares it with the
// real content, as in the overlay row that expects "overlay payload checksum failed".
const std::string kHash(64, 'a');
// The bytes of both copies of payload.bin. The {SHA} digest is computed from this string on each
// run, so manifests using the mark follow a change of content by themselves; a digest typed out in
// a row does not.
const std::string kPayload = "ABCD";

// Edits the string in place. The searched text must not be empty, because an empty pattern matches
// at each position and the loop would keep inserting without reaching an end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The next search starts behind the inserted text, so a replacement that contains the searched
    // mark is not expanded again. With "{H}" found at position 10, the 64 characters go in at 10
    // and the search resumes at 74.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Writes the manifest with its payload files into a fresh folder and reads it.
struct Read {
    // Has no initial value; read_in assigns it from the reader's return value before handing the
    // record out.
    bool ok;
    std::string error;  // without the "<path>: " prefix
    // Worth looking at only when ok is true. The refusal tests compare the message alone and make
    // no claim about what a failed read leaves in here.
    ModPackage package;
};

// Takes the text by value because the marks are expanded in that copy, leaving the shared tables
// untouched. The support files must be on disk before the reader runs: it checks overlay payloads
// for existence of content and checksum, and derived disc patches for presence, during the read
// itself. Callers pass a different folder for each manifest so that no case sees the files of
// another.
Read read_in(const std::string& dir, std::string text) {
    replace_all(text, "{H}", kHash);
    // The digest comes from the same bytes that are written to payload.bin below. If the two
    // drifted apart, manifests meant to be accepted would stop at the checksum instead.
    replace_all(text, "{SHA}", fingerprint_text(kPayload.data(), kPayload.size()));
    const std::string path = vxtest::write_manifest(dir, text);
    vxtest::write_file(dir + "/payload.bin", std::vector<uint8_t>(kPayload.begin(), kPayload.end()));
    // A file that exists but holds nothing, so that the refusal for an empty payload is told apart
    // from one for a missing file. That check must come before the checksum, as the row using it
    // gives a hash that doesn't match either.
    vxtest::write_file(dir + "/empty.bin", {});
    // Besides holding the nested payload, this folder is itself named as a derived disc patch in
    // one refusal row. There the reader has to report the asset as missing although the path
    // exists, because it is not a file.
    std::filesystem::create_directories(dir + "/sub");
    // The nested copy has the same content as the one at the top, so the checksum can't show which
    // of the two was opened. Tests that care about the resolved location compare the stored path.
    vxtest::write_file(dir + "/sub/payload.bin", std::vector<uint8_t>(kPayload.begin(), kPayload.end()));
    // These three bytes don't have the digest that the manifests state in patch_sha256, and the
    // legacy test is still accepted. Reading a manifest thus requires the patch file to be there
    // but does not verify its hash.
    vxtest::write_file(dir + "/p.vcdiff", {1, 2, 3});
    Read r;
    std::string error;
    r.ok = ModPackageManager::read_manifest(path, r.package, &error);
    const std::string prefix = path + ": ";
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns a record. The text after << shows the raw error when the
    // prefix is wrong.
    EXPECT_TRUE(r.ok || error.starts_with(prefix)) << error;
    // The line above does not stop the function, so an error shorter than the prefix can get here.
    // Limiting the start to the error's length gives an empty string, where substr would otherwise
    // throw out_of_range.
    r.error = r.ok ? std::string() : error.substr(std::min(prefix.size(), error.size()));
    return r;
}

// Plain C strings keep the table below a constant array, and the {H} and {SHA} marks remain
// unexpanded until read_in works on its own copy.
struct Refusal {
    // Rows are often cut off right after the faulty key. The overlay with offset -1, for example,
    // has neither file nor sha256, and still expects "overlay offset is negative". This holds only
    // while the reader goes through the keys in that order; if it fetched the later keys first,
    // such rows would end with the library's missing-key message.
    const char* manifest;
    // The whole message without the manifest path, compared for equality. Rewording a message in
    // the reader means changing each row that quotes it.
    const char* message;
};

// Many values sit just past a limit. Version 4294967297 is 2^32 + 1, which cut to 32 bits would
// pass as version 1. User offset 8796093022208 divided by 2048-byte sectors is LBA 2^32. Raw
// offset 2350 plus 3 bytes ends at 2353, past the 2352-byte sector. Integer default 10 with
// minimum 0 and step 3 misses the values 0, 3, 6 and 9. The refused LUI/ORI guards hold big-endian
// words, an ORI from register 8 into register 9, and a pair on register 0.
const Refusal kRefusals[] = {
    // Identity and schema gates.
    {"format_version = 0\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" TARGET, "unsupported format_version"},
    {"format_version = 6\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" TARGET, "unsupported format_version"},
    {"format_version = 4294967297\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" TARGET,
     "unsupported format_version"},
    {"format_version = 5\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" TARGET, "invalid package id"},
    {"format_version = 5\nid = \"demo\"\nversion = \"1.2\"\nname = \"D\"\n" TARGET, "invalid semantic version"},
    {"format_version = 5\nid = \"demo\"\nversion = \"1.0.0-/../../x\"\nname = \"D\"\n" TARGET,
     "package version may use only 0-9, A-Z, a-z, \".\", \"+\" and \"-\""},
    {"format_version = 5\nid = \"demo\"\nversion = \"1.0.0-a\\\\b\"\nname = \"D\"\n" TARGET,
     "package version may use only 0-9, A-Z, a-z, \".\", \"+\" and \"-\""},
    {"format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n" TARGET, "package name is empty"},
    {IDENT(5) "resolver = \"native\"\n" TARGET, "resolver must be declarative or builtin:<id>"},
    {IDENT(5) "save_compatibility = \"private\"\n" TARGET, "save_compatibility must be shared or isolated"},
    {IDENT(5) "author_link = [{name = \"\", url = \"https://a\"}]\n" TARGET, "empty or duplicate author link name"},
    {IDENT(5) "author_link = [{name = \"a\", url = \"https://a\"}, {name = \"a\", url = \"https://b\"}]\n" TARGET,
     "empty or duplicate author link name"},
    {IDENT(5) "author_link = [{name = \"a\", url = \"ftp://a\"}]\n" TARGET, "author link URL must use http or https"},
    {IDENT(5) "source_url = \"ftp://example.org\"\n" TARGET, "source URL must use http or https"},
    {IDENT(5) "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
    {IDENT(5), "package has no [[target]] entries"},
    {IDENT(5) "target = []\n", "package has no [[target]] entries"},
    {V(5) "[[dependency]]\nid = \"Bad\"\n", "invalid dependency id"},
    {IDENT(5) "conflicts = [\"ok\", \".bad\"]\n" TARGET, "invalid conflict id"},

    // Features and options.
    {V(5) "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"f\"\nname = \"G\"\n",
     "invalid or duplicate feature id"},
    {V(5) "[[feature]]\nid = \"F\"\nname = \"F\"\n", "invalid or duplicate feature id"},
    {V(5) "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
    {IDENT(5) "feature = []\n" TARGET, "package has no [[feature]] entries"},
    {F(5) "[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n",
     "option references unknown feature"},
    {F(5) OPT_BOOL("o") OPT_BOOL("o"), "invalid or duplicate option id"},
    {F(5) "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = \"TRUE\"\n",
     "boolean default must be true or false"},
    {F(5) "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"c\"\n"
          "choice = [{value = \"a\", label = \"A\"}]\n",
     "choice default is not declared"},
    {F(5) "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = []\n",
     "choice default is not declared"},
    {F(5) OPT_INT("o", 0, 10, 10) "step = 3\n", "invalid integer bounds/default"},
    {F(5) OPT_INT("o", 0, 10, 0) "step = 0\n", "invalid integer bounds/default"},
    {F(5) OPT_INT("o", 5, 1, 3), "invalid integer bounds/default"},
    {F(5) "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"float\"\n", "unknown option type"},
    {F(5) OPT_BOOL("o") "disabled_by = \"o\"\n", "option disabled_by references itself"},
    {F(5) OPT_INT("n", 0, 9, 0) OPT_BOOL("o") "disabled_by = \"n\"\n",
     "option disabled_by must name a boolean option in the same feature"},
    {F(5) "[[feature]]\nid = \"g\"\nname = \"G\"\n" OPT_BOOL("o")
         "[[option]]\nfeature = \"g\"\nid = \"p\"\nlabel = \"P\"\ntype = \"boolean\"\ndisabled_by = \"o\"\n",
     "option disabled_by must name a boolean option in the same feature"},

    // Constraints.
    {F(2) OPT_INT("a", 0, 9, 0) OPT_INT("b", 0, 9, 0)
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
     "constraints require format_version 3"},
    {F(5) "[[constraint]]\nfeature = \"g\"\nkind = \"ordered_integer\"\n", "constraint references unknown feature"},
    {F(5) OPT_INT("a", 0, 9, 0) OPT_INT("b", 0, 9, 0)
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"a\", \"b\"]\n",
     "ordered_integer direction must be nondecreasing or nonincreasing"},
    {F(5) OPT_INT("a", 0, 9, 0)
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\"]\n",
     "ordered_integer requires at least two options"},
    {F(5) OPT_INT("a", 0, 9, 0) OPT_BOOL("b")
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
     "ordered_integer must reference same-feature integer options"},
    {F(5) OPT_INT("a", 0, 9, 0) OPT_INT("b", 0, 9, 0)
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
         "options = [\"a\", \"b\", \"a\"]\n",
     "ordered_integer contains a duplicate option"},
    {F(5) OPT_INT("a", 0, 9, 1) OPT_INT("b", 0, 9, 3) OPT_INT("c", 0, 9, 2)
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
         "options = [\"a\", \"b\", \"c\"]\n",
     "constraint defaults are invalid: b-label must be less than or equal to c-label"},
    {F(5) OPT_INT("a", 0, 9, 1) OPT_INT("b", 0, 9, 3)
         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
         "options = [\"a\", \"b\"]\n",
     "constraint defaults are invalid: a-label must be greater than or equal to b-label"},
    {F(3) "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n",
     "requires_feature constraints require format_version 4"},
    {F(5) "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n",
     "requires_feature references unknown feature"},
    {F(5) "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"o\"\n",
     "requires_feature option constraint requires both requires_option and requires_value"},
    {F(5) "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n"
          "requires_option = \"o\"\nrequires_value = \"1\"\n",
     "requires_feature references unknown option"},
    {F(5) OPT_BOOL("o")
         "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n"
         "requires_option = \"o\"\nrequires_value = \"yes\"\n",
     "requires_feature references invalid option value"},
    {F(5) "[[constraint]]\nfeature = \"f\"\nkind = \"excludes\"\n", "unknown constraint kind"},

    // Conditions.
    {F(5) OPT_BOOL("x") EXE_PATCH("00") "replace = \"01\"\nwhen_option = \"x\"\n",
     "patch condition requires both when_option and when_value"},
    {F(5) OPT_INT("x", 0, 9, 0) EXE_PATCH("00") "replace = \"01\"\nwhen_option = \"x\"\nwhen_value = \"1\"\nwhen = {x = \"2\"}\n",
     "patch has conflicting conditions for x"},
    {F(5) "[[feature]]\nid = \"g\"\nname = \"G\"\n[[option]]\nfeature = \"g\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"
          EXE_PATCH("00") "replace = \"01\"\nwhen = {x = \"true\"}\n",
     "patch references unknown option"},
    {F(5) OPT_BOOL("x") EXE_PATCH("00") "replace = \"01\"\nwhen_option = \"x\"\nwhen_value = \"1\"\n",
     "patch condition has invalid option value"},

    // Patches: target, guard and mode.
    {F(5) "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n",
     "patch references unknown feature"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = -4\nexpected = \"00\"\nreplace = \"01\"\n",
     "patch address is negative"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = -1\nexpected = \"00\"\nreplace = \"01\"\n",
     "patch offset is negative"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"DISC_RAW\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n",
     "patch target must be main_exe, disc_raw, or disc_user"},
    {F(5) EXE_PATCH("000") "replace = \"01\"\n", "patch expected must be non-empty hex"},
    {F(5) EXE_PATCH("0g") "replace = \"01\"\n", "patch expected must be non-empty hex"},
    {F(5) EXE_PATCH(" _ ") "replace = \"\"\n", "patch expected must be non-empty hex"},
    {F(5) EXE_PATCH("00"), "patch requires exactly one of replace, replace_from, or fields"},
    {F(5) EXE_PATCH("00") "replace = \"01\"\nfields = [{offset = 0, replace = \"01\"}]\n",
     "patch requires exactly one of replace, replace_from, or fields"},
    {F(5) EXE_PATCH("0000") "replace = \"01\"\n", "patch expected/replace must be equal-length non-empty hex"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\n"
          "replace = \"0101010101\"\n",
     "main_exe patch exceeds 32-bit guest address space"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x100000000\nexpected = \"00\"\nreplace = \"01\"\n",
     "main_exe patch exceeds 32-bit guest address space"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n",
     "disc patch may not cross a sector boundary"},
    {F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n",
     "disc patch LBA exceeds runtime index range"},

    // replace_from.
    {F(1) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\"}\n",
     "replace_from requires format_version 2"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\", zz = 1}\n",
     "replace_from has unknown field: zz"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\", offset = -1}\n",
     "replace_from offset must not be negative"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u24le\"}\n",
     "replace_from encoding is unsupported"},
    {F(2) OPT_INT("n", 0, 255, 0) EXE_PATCH("00000000")
         "replace_from = {option = \"n\", encoding = \"u32le\", omit_when_default = true}\n",
     "typed MIPS encodings and omit_when_default require format_version 3"},
    {F(2) OPT_INT("n", 0, 255, 0) EXE_PATCH(LUI_ORI_R8) "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
     "typed MIPS encodings and omit_when_default require format_version 3"},
    {F(5) OPT_BOOL("n") EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\"}\n",
     "replace_from must reference a same-feature integer option"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00000000") "replace_from = {option = \"n\", encoding = \"u16le\", offset = 3}\n",
     "replace_from value exceeds expected byte range"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\", addend = 1}\n",
     "replace_from option range/addend does not fit encoding"},
    {F(5) OPT_INT("n", -1, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\"}\n",
     "replace_from option range/addend does not fit encoding"},
    {F(5) OPT_INT("n", 0, 255, 0)
         "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010002\nexpected = \"" LUI_ORI_R8 "\"\n"
         "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
     "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
     "addend"},
    {F(5) OPT_INT("n", 0, 255, 0)
         "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"" LUI_ORI_R8 "\"\n"
         "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
     "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
     "addend"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("3C080000 35080000") "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
     "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000083C 00000935") "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
     "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000003C 00000035") "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
     "typed MIPS encoding guard is not a linked LUI/ORI register pair"},

    // Sparse fields.
    {F(3) EXE_PATCH("0000") "fields = [{offset = 0, replace = \"01\"}]\n", "sparse patch fields require format_version 4"},
    {F(5) EXE_PATCH("0000") "fields = []\n", "sparse patch fields must not be empty"},
    {F(5) EXE_PATCH("0000") "fields = [{offset = 0, replace = \"01\", zz = 1}]\n", "sparse patch field has unknown field: zz"},
    {F(5) EXE_PATCH("0000") "fields = [{offset = -1, replace = \"01\"}]\n", "sparse patch field offset must not be negative"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000") "fields = [{replace = \"01\", option = \"n\", encoding = \"u8\"}]\n",
     "sparse patch field requires exactly one of literal replace or option encoding"},
    {F(5) EXE_PATCH("0000") "fields = [{offset = 1}]\n",
     "sparse patch field requires exactly one of literal replace or option encoding"},
    {F(5) EXE_PATCH("0000") "fields = [{offset = 0, replace = \"\"}]\n", "sparse patch literal field must be non-empty hex"},
    {F(5) EXE_PATCH("0000") "fields = [{offset = 1, replace = \"0101\"}]\n", "sparse patch field exceeds expected guard"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000") "fields = [{encoding = \"u8\"}]\n",
     "sparse dynamic field requires option and encoding"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000") "fields = [{option = \"n\", encoding = \"i8\"}]\n",
     "sparse dynamic field encoding is unsupported"},
    {F(5) OPT_BOOL("n") EXE_PATCH("0000") "fields = [{option = \"n\", encoding = \"u8\"}]\n",
     "sparse dynamic field must reference a same-feature integer option"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000") "fields = [{option = \"n\", encoding = \"u8\", addend = 1}]\n",
     "sparse dynamic field option range/addend does not fit encoding"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000 " LUI_ORI_R8) "fields = [{offset = 2, option = \"n\", encoding = \"mips_lui_ori_u32\"}]\n",
     "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("0000") "fields = [{offset = 1, option = \"n\", encoding = \"u16le\"}]\n",
     "sparse patch field exceeds expected guard"},
    {F(5) EXE_PATCH("0000") "fields = [{offset = 0, replace = \"0101\"}, {offset = 1, replace = \"01\"}]\n",
     "sparse patch fields overlap"},

    // when_integer.
    {F(3) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1}\n",
     "when_integer requires format_version 4"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1, zz = 0}\n",
     "when_integer has unknown field: zz"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"==\", value = 1}\n",
     "when_integer op must be eq, ne, lt, le, gt, or ge"},
    {F(5) OPT_BOOL("n") EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1}\n",
     "when_integer must reference a same-feature integer option"},
    {F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 256}\n",
     "when_integer value is outside option bounds"},
    {F(5) OPT_INT("n", 0, 10, 0) "step = 5\n" EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 3}\n",
     "when_integer equality value is not selectable"},

    // Resources.
    {F(4) "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n", "resources require format_version 5"},
    {F(5) "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n", "resource references unknown feature"},
    {F(5) "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"S\"\n",
     "invalid or duplicate resource id"},
    {F(5) "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n", "resource label is empty"},
    {F(5) "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"dir\"\n", "resource format must be file or directory"},

    // Overlays.
    {IDENT(5) TARGET_DISC OVERLAY, "disc overlays require explicit [[feature]] ownership"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"g\"\n", "overlay references unknown feature"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\n", "overlay target must be disc_raw or disc_user"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\n", "overlay target must be disc_raw or disc_user"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n", "overlay offset is negative"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../payload.bin\"\n",
     "overlay file path is unsafe"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"/payload.bin\"\n",
     "overlay file path is unsafe"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"C:payload.bin\"\n",
     "overlay file path is unsafe"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"sub/\"\n",
     "overlay file path is unsafe"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"sub\\\\..\\\\..\\\\x\"\n",
     "overlay file path is unsafe"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
                               "sha256 = \"{H}\"\nexpected_sha256 = \"ABC\"\n",
     "overlay hashes must be lowercase SHA-256"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
                               "sha256 = \"E12E115ACF4552B2568B55E93CBD39394C4EF81C82447FAFC997882A02D23677\"\n",
     "overlay hashes must be lowercase SHA-256"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"empty.bin\"\nsha256 = \"{H}\"\n",
     "overlay payload is empty"},
    {IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"{H}\"\n",
     "overlay payload checksum failed"},
    {IDENT(3) TARGET_DISC FEAT OVERLAY "when_feature = {package = \"a\", feature = \"b\", enabled = true}\n",
     "overlay when_feature requires format_version 4"},
    {IDENT(5) TARGET_DISC FEAT OVERLAY "when_feature = {package = \"a\", feature = \"b\", enabled = true, zz = 1}\n",
     "overlay when_feature has unknown field: zz"},
    {IDENT(5) TARGET_DISC FEAT OVERLAY "when_feature = {package = \"A\", feature = \"b\", enabled = true}\n",
     "overlay when_feature references an invalid id"},
    {IDENT(5) TARGET_DISC "[[target]]\ngame_id = \"SLUS-00002\"\n" FEAT OVERLAY,
     "feature disc overlays require an exact disc_sha256 on every [[target]]"},

    // Plugins.
    {V(5) "[[plugin]]\nfeature = \"legacy\"\nid = \"p\"\n", "plugins require explicit [[feature]] ownership"},
    {F(4) "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n", "plugins require format_version 5"},
    {F(5) "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n", "plugin references unknown feature"},
    {F(5) "[[plugin]]\nfeature = \"f\"\nid = \"P\"\n", "invalid plugin id"},

    // Derived discs.
    {F(5) "[[derived_disc]]\nkind = 1\n", "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
    {V(5) DERIVED "kind = \"bsdiff\"\n", "derived_disc kind must be vcdiff"},
    {V(5) "[[derived_disc]]\npatch = \"../p.vcdiff\"\npatch_sha256 = \"{H}\"\noutput_size = 1\noutput_sha256 = \"{H}\"\n",
     "derived_disc patch path is unsafe"},
    {V(5) "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"{H}\"\noutput_size = 1\noutput_sha256 = \"x\"\n",
     "derived_disc hashes must be lowercase SHA-256"},
    {V(5) "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"{H}\"\noutput_size = 0\noutput_sha256 = \"{H}\"\n",
     "derived_disc output_size must be positive"},
    {V(5) "[[derived_disc]]\npatch = \"sub\\\\q.vcdiff\"\npatch_sha256 = \"{H}\"\noutput_size = 1\noutput_sha256 = \"{H}\"\n",
     "derived_disc patch asset is missing: sub\\q.vcdiff"},
    {V(5) "[[derived_disc]]\npatch = \"sub\"\npatch_sha256 = \"{H}\"\noutput_size = 1\noutput_sha256 = \"{H}\"\n",
     "derived_disc patch asset is missing: sub"},

    // The first fault in section order wins: the option is checked before the patch.
    {F(5) "[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n" EXE_PATCH("000") "replace = \"01\"\n",
     "option references unknown feature"},
};

// Since the text must match in full, a row also pins which check comes first when a manifest would
// fail several. Moving a check in the reader can break rows here even if it still refuses the same
// manifests.
TEST(ManifestReader, EachRefusalHasItsMessage) {
    ScratchDir dir;
    for (size_t i = 0; i < std::size(kRefusals); ++i) {
        // Puts the manifest text into the failure output, as the row number alone would be hard to
        // find in a table this long. It also covers the prefix check made inside read_in.
        SCOPED_TRACE(kRefusals[i].manifest);
        // Each row gets its own folder, m0, m1 and so on, under one scratch directory. The number
        // is the position in the table, so inserting a row renames the later folders without
        // affecting the results.
        const Read r = read_in(dir.path() + "/m" + std::to_string(i), kRefusals[i].manifest);
        EXPECT_FALSE(r.ok);
        // Non-fatal like the check before it, so one changed message does not hide the rest of the
        // table. If a manifest is accepted by mistake, the error is empty and both checks report
        // it.
        EXPECT_EQ(r.error, kRefusals[i].message);
    }
}

// Wrong TOML types and missing required keys end the read with the library's own message.
TEST(ManifestReader, TypeAndKeyFaultsCarryTheLibraryMessage) {
    ScratchDir dir;
    struct Case {
        const char* manifest;
        const char* fragment;  // a piece of the library's message
    };
    // The cases fail at different depths. The unclosed array and the invalid UTF-8 byte are faults
    // of the file as TOML text. The others parse well and fail when a value is fetched: a string
    // where the version number belongs, a single [target] table where an array of tables is
    // needed, a missing id, an integer inside when, and a number in place of the when_integer
    // table.
    const Case cases[] = {
        {"format_version = \"5\"\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" TARGET, "the actual type is string"},
        {IDENT(5) "[target]\ngame_id = \"G\"\n", "bad_cast to array"},
        {"format_version = 5\nversion = \"1.0.0\"\nname = \"D\"\n" TARGET, "key \"id\" not found"},
        {F(5) OPT_INT("n", 0, 9, 0) EXE_PATCH("00") "replace = \"01\"\nwhen = {n = 1}\n", "bad_cast to string"},
        {F(5) EXE_PATCH("00") "replace = \"01\"\nwhen_integer = 3\n", "bad_cast to table"},
        {"format_version = 5\nid = [\n", "[error]"},
        {"format_version = 5\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\xFF\"\n" TARGET, "malformed UTF-8"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].manifest);
        const Read r = read_in(dir.path() + "/t" + std::to_string(i), cases[i].manifest);
        EXPECT_FALSE(r.ok);
        // Searches for a piece only, because the rest of the wording belongs to the library. The
        // refusals with messages of our own are compared whole instead. On failure the full text
        // is printed, which helps when the library words it differently.
        EXPECT_NE(r.error.find(cases[i].fragment), std::string::npos) << r.error;
    }
    std::string error;
    ModPackage p;
    // Calls the reader directly, because read_in would create the very file that has to be missing
    // here. A file that can't be opened must come back as false with a message, not as an
    // exception leaving the reader.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.file("none/manifest.toml"), p, &error));
    // Only the path prefix is fixed, so the rest of the message may vary. It shows that the error
    // names the manifest even when nothing of it could be read.
    EXPECT_TRUE(error.starts_with(dir.file("none/manifest.toml") + ": ")) << error;
}

// Manifests at the edges of the rules that must be accepted.
TEST(ManifestReader, AcceptsTheEdgesOfEachRule) {
    ScratchDir dir;
    // Several rows are the last valid value before a refusal above. Address 0xFFFFFFFC plus 4
    // bytes ends exactly at 2^32, raw offset 2350 plus 2 at 2352, and user offset 2047 plus 1 at
    // 2048. A u16le at offset 2 fills a 4-byte guard. With minimum 0 and step 5, the value 3 is
    // allowed for "lt" but refused for "eq", since no choice equals it. Steps count from the
    // minimum, so -5, 0 and 5 are all valid defaults, and a maximum off the grid is fine when the
    // default is on it.
    const char* const accepted[] = {
        IDENT(5) "resolver = \"builtin:\"\nmisspelt_section = 1\n" TARGET,
        "format_version = 5\nid = \"demo\"\nversion = \"1.0.0-rc.1+build.7\"\nname = \"D\"\n" TARGET,
        "format_version = 5\nid = \"demo\"\nversion = \"01.2.3-\"\nname = \"D\"\n" TARGET,
        F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"00000000\"\nreplace = \"01010101\"\n",
        F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"\n",
        F(5) "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2047\nexpected = \"00\"\nreplace = \"01\"\n",
        F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00000000") "replace_from = {option = \"n\", encoding = \"u16le\", offset = 2}\n",
        F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00") "replace_from = {option = \"n\", encoding = \"u8\", addend = 0}\n",
        F(2) OPT_INT("n", 0, 255, 0) EXE_PATCH("00000000") "replace_from = {option = \"n\", encoding = \"u32le\", omit_when_default = false}\n",
        F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH(LUI_ORI_R8) "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
        F(5) OPT_INT("n", 0, 255, 0) EXE_PATCH("00000000 " LUI_ORI_R8) "fields = [{offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}]\n",
        F(5) EXE_PATCH("00000000") "fields = [{offset = 0, replace = \"0101\"}, {offset = 2, replace = \"0101\"}]\n",
        F(5) OPT_INT("n", 0, 10, 0) "step = 5\n" EXE_PATCH("00") "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 3}\n",
        F(5) OPT_INT("a", -5, 5, -5) "step = 5\n" OPT_INT("b", -5, 5, 0) "step = 5\n" OPT_INT("c", -5, 5, 5) "step = 5\n",
        F(5) OPT_INT("c", 0, 10, 9) "step = 3\n",
        F(5) OPT_INT("x", 0, 9, 1) EXE_PATCH("00") "replace = \"01\"\nwhen_option = \"x\"\nwhen_value = \"1\"\nwhen = {x = \"1\"}\n",
        IDENT(5) "overlay = []\n" TARGET FEAT,
        IDENT(5) TARGET_DISC FEAT "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"sub/../payload.bin\"\nsha256 = \"{SHA}\"\n",
        F(5) "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\n",
    };
    for (size_t i = 0; i < std::size(accepted); ++i) {
        SCOPED_TRACE(accepted[i]);
        // The folder prefix differs from the other tests only for readability, as the scratch
        // directory is created anew in each test.
        const Read r = read_in(dir.path() + "/a" + std::to_string(i), accepted[i]);
        // Prints the reader's message on failure, which names the rule that has become too strict
        // for this row.
        EXPECT_TRUE(r.ok) << r.error;
    }
}

TEST(ManifestReader, ReadsAFeatureStyleManifestWhole) {
    ScratchDir dir;
    // One package that uses each kind of section a feature-style manifest can hold. Some values
    // have the wrong type on purpose: hidden is a string, format is a number and one boolean
    // default is a bare true. These optional keys fall back to their defaults without ending the
    // read, unlike the required keys in the type fault test. The top-level keys must stay before
    // TARGET_DISC, as anything after it would belong to a table.
    const Read r = read_in(dir.file("pkg"),
        IDENT(5)
        "author = \"Ann\"\nsource_url = \"https://example.org\"\nconflicts = [\"other\"]\n"
        "author_link = [{name = \"site\", url = \"http://a.example\"}]\n"
        TARGET_DISC
        "[[dependency]]\nid = \"base\"\n"
        "[[dependency]]\nid = \"lib\"\nversion = \"^1.2.0\"\n"
        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\nhidden = \"yes\"\n"
        "[[feature]]\nid = \"g\"\nname = \"G\"\ngroup = \"Extras\"\n"
        OPT_INT("n", 0, 100, 10) "step = 2\n"
        "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
        "choice = [{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}]\n"
        "[[option]]\nfeature = \"g\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = true\n"
        "[[resource]]\nfeature = \"g\"\nid = \"art\"\nlabel = \"Art\"\nrequired = true\nformat = 7\n"
        "[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n"
        "requires_option = \"mode\"\nrequires_value = \"a\"\n"
        "[[patch]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 4704\nexpected = \"de_ad be\\tef\"\nreplace = \"00000000\"\n"
        "when = {n = \"10\", mode = \"b\"}\n"
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"0000\"\norder = -3\n"
        "fields = [{offset = 1, option = \"n\", encoding = \"u8\", addend = 1}]\n"
        "when_integer = {option = \"n\", op = \"ge\", value = 4}\n"
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"00\"\n"
        "replace_from = {option = \"n\", encoding = \"u8\", omit_when_default = true}\n"
        "[[overlay]]\nfeature = \"g\"\ntarget = \"disc_user\"\noffset = 2048\nfile = \"sub\\\\payload.bin\"\nsha256 = \"{SHA}\"\n"
        "when_feature = {package = \"base\", feature = \"x\", enabled = false}\n"
        "[[overlay]]\nfeature = \"g\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"{SHA}\"\norder = 9\n"
        "[[plugin]]\nfeature = \"g\"\nid = \"psx.bezel\"\nwhen_option = \"on\"\nwhen_value = \"true\"\n"
        "[[plugin]]\nfeature = \"g\"\nid = \"psx.pgxp\"\n");
    // Fatal, because the checks below index into lists that a refused manifest may not have
    // filled. The size checks further down are fatal for the same reason.
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage& p = r.package;
    EXPECT_EQ(p.format_version, 5);
    // The manifest gives a source_url but no name for it, so this is the reader's fallback text.
    EXPECT_EQ(p.source_name, "Project page");
    // The folder that holds the manifest, not the manifest path. The file names of overlays and
    // patches are joined to it.
    EXPECT_EQ(p.directory, std::filesystem::path(dir.file("pkg")));
    ASSERT_EQ(p.author_links.size(), 1u);
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"other"});
    ASSERT_EQ(p.dependencies.size(), 2u);
    // A dependency without a version gets the wildcard, while the next one keeps its range exactly
    // as written.
    EXPECT_EQ(p.dependencies[0].version, "*");
    EXPECT_EQ(p.dependencies[1].version, "^1.2.0");
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_TRUE(p.features[0].default_enabled);
    EXPECT_FALSE(p.features[0].hidden);  // a string is another type: the fallback
    EXPECT_EQ(p.features[1].group, "Extras");
    // Defaults are stored as text for each option type, so the TOML integer 10 becomes "10". This
    // is the same form that when conditions use, which is why they write n = "10" with quotes.
    EXPECT_EQ(find_option(p, "f", "n")->default_value, "10");
    EXPECT_EQ(find_option(p, "f", "n")->step, 2);
    EXPECT_EQ(find_option(p, "f", "mode")->choices.size(), 2u);
    EXPECT_EQ(find_option(p, "g", "on")->default_value, "false");  // a TOML boolean falls back
    // The manifest says format = 7. A number is treated as if the key were absent and gives
    // "file", while a string is checked against the allowed names, so "dir" is refused.
    EXPECT_EQ(p.resources.at(0).format, "file");
    EXPECT_TRUE(p.resources.at(0).required);

    ASSERT_EQ(p.patches.size(), 3u);
    const ModPatch& disc = p.patches[0];
    // The manifest spells the target "disc", which is accepted as another name for the raw view of
    // the disc.
    EXPECT_EQ(disc.target, ModPatchTarget::disc_raw);
    // This is 2 * 2352, the first byte of the third raw sector, so the 4-byte guard stays within
    // one sector.
    EXPECT_EQ(disc.offset, 4704u);
    // Written as "de_ad be\tef" in the manifest: underscores, spaces and tabs between the digits
    // are dropped and lowercase digits are accepted. What remains must be an even number of
    // digits, and not nothing.
    EXPECT_EQ(disc.expected, (ModBytes{0xDE, 0xAD, 0xBE, 0xEF}));
    // Without an order key a patch takes its position in the list, here 0. The third patch gets 2
    // by the same rule, so the second one counts towards the position although it sets its own
    // order of -3.
    EXPECT_EQ(disc.order, 0);
    EXPECT_EQ(disc.when_option, "mode");  // the smallest key
    EXPECT_EQ(disc.when_value, "b");
    // Both entries of the when table are kept in the map. The when_option and when_value pair
    // above repeats just one of them, so code that decides whether a patch applies needs the map.
    EXPECT_EQ(disc.conditions.size(), 2u);
    const ModPatch& sparse = p.patches[1];
    EXPECT_EQ(sparse.order, -3);
    ASSERT_EQ(sparse.fields.size(), 1u);
    EXPECT_EQ(sparse.fields[0].option, "n");
    // The addend is part of the range check: n runs from 0 to 100, so the written values are 1 to
    // 101 and fit a u8. With a range of 0 to 255 the same addend is refused.
    EXPECT_EQ(sparse.fields[0].addend, 1);
    EXPECT_TRUE(sparse.has_when_integer);
    // The operator arrives as the text "ge" and is stored as an enum value. The compared value 4
    // is within the bounds of n, as the reader demands for each operator.
    EXPECT_EQ(sparse.when_integer_op, ModIntegerPredicateOp::ge);
    EXPECT_EQ(p.patches[2].order, 2);
    EXPECT_TRUE(p.patches[2].omit_when_default);

    ASSERT_EQ(p.overlays.size(), 2u);
    // The manifest holds sub\payload.bin, with the backslash escaped once for TOML and again for
    // C++. It has to resolve to the nested file, not to a file with a backslash in its name.
    EXPECT_EQ(p.overlays[0].file, std::filesystem::path(dir.file("pkg/sub/payload.bin")));
    // The manifest states no size, so the 4 can only come from the file on disk.
    EXPECT_EQ(p.overlays[0].size, kPayload.size());
    EXPECT_EQ(p.overlays[0].order, 0);
    EXPECT_TRUE(p.overlays[0].has_when_feature);
    // The condition asks for the other feature to be off. The separate has_when_feature flag is
    // what tells this false from an overlay without a condition, so both must be checked.
    EXPECT_FALSE(p.overlays[0].when_feature_enabled);
    EXPECT_EQ(p.overlays[1].order, 9);
    ASSERT_EQ(p.plugins.size(), 2u);
    // For a plugin, the when_option and when_value pair ends up in the conditions map, keyed by
    // the option id. The value is the text "true", as it is for options.
    EXPECT_EQ(p.plugins[0].conditions.at("on"), "true");
    // Plugins are numbered by their own position, like patches and overlays; each list starts
    // again at 0.
    EXPECT_EQ(p.plugins[1].order, 1);
}

// With no feature table the reader makes one feature itself and assigns the contents to it. The
// option names a feature "ignored" that isn't declared anywhere; a feature-style package would be
// refused for that, but here the name is replaced. The resource and the patch name none at all.
TEST(ManifestReader, LegacyPackageOwnsEverythingThroughItsImplicitFeature) {
    ScratchDir dir;
    const Read r = read_in(dir.file("pkg"),
        IDENT(5) "author = \"Ann\"\ndescription = \"Old mod\"\n" TARGET
        "[[option]]\nfeature = \"ignored\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 2\n"
        "[[resource]]\nid = \"bios\"\nlabel = \"BIOS\"\n"
        "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"01\"\n"
        "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"{H}\"\noutput_size = 1000\noutput_sha256 = \"{H}\"\n"
        "when_option = \"speed\"\nwhen_value = \"4\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage& p = r.package;
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& legacy = p.features[0];
    EXPECT_EQ(legacy.id, "legacy");
    EXPECT_TRUE(legacy.legacy);
    // The implicit feature starts switched off, so installing an old package does not apply its
    // changes by itself.
    EXPECT_FALSE(legacy.default_enabled);
    // Name, author and description are taken from the package's own keys, since a legacy manifest
    // has no feature table to state them in.
    EXPECT_EQ(legacy.name, "Demo");
    EXPECT_EQ(legacy.author, "Ann");
    EXPECT_EQ(legacy.description, "Old mod");
    // Compares addresses: the lookup returns a pointer to the element inside the package, not to a
    // copy. Such a pointer stays valid only while the package lives and its feature list is not
    // resized.
    EXPECT_EQ(find_feature(p, "legacy"), &legacy);
    // Finding the option under "legacy" shows that the feature named in the manifest was
    // overridden and not merely tolerated.
    ASSERT_NE(find_option(p, "legacy", "speed"), nullptr);
    EXPECT_EQ(p.resources.at(0).feature, "legacy");
    EXPECT_EQ(p.patches.at(0).feature, "legacy");
    ASSERT_EQ(p.derived_discs.size(), 1u);
    // The manifest leaves kind out, so this is the default, which is also the single value the
    // reader accepts.
    EXPECT_EQ(p.derived_discs[0].kind, "vcdiff");
    EXPECT_EQ(p.derived_discs[0].when_option, "speed");
    EXPECT_EQ(p.derived_discs[0].patch, std::filesystem::path(dir.file("pkg/p.vcdiff")));
}

// Names are checked with "\" as a separator, so they are joined with it as one too: on POSIX
// "sub\..\payload.bin" would otherwise name a file "sub\..\payload.bin" (and "x\y/../../z"
// one outside the package).
TEST(ManifestReader, BackslashesJoinAsSeparators) {
    ScratchDir dir;
    const Read r = read_in(dir.file("pkg"),
        IDENT(5) TARGET_DISC FEAT
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"sub\\\\..\\\\payload.bin\"\nsha256 = \"{SHA}\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    // Path equality compares the parts as written and does not resolve "..", so this also shows
    // that the reader stores the joined path without normalising it. A result of pkg/payload.bin
    // would name the same file and still fail here.
    EXPECT_EQ(r.package.overlays[0].file, std::filesystem::path(dir.file("pkg/sub/../payload.bin")));
}

}  // namespace
