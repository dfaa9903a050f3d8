// The plugin interface and the built-in plugins: option values and resources as plugins read them
// (sizes, outside a callback), function-entry registrations and their exact addresses, the plan's
// activation and vblank callbacks, guest memory for plugins, and each built-in plugin's calls to
// the frontend's setters and the device switches for the option values a package carries.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "frontend/frontend_settings.h"
#include "frontend/mod_settings.h"
#include "gpu/gpu.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "mod_runtime/mod_host_settings.h"
#include "mod_runtime/mod_plugin_api.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime_test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;
using vxtest::printed_by;

namespace {

// A choice option of `feature` whose default is the first value.
std::string choice(const std::string& feature, const std::string& id, const std::vector<std::string>& values) {
    std::string text = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                       "\"\ntype = \"choice\"\ndefault = \"" + values.front() + "\"\nchoice = [";
    for (const std::string& v : values) text += "{ value = \"" + v + "\", label = \"" + v + "\" },";
    return text + "]\n";
}

std::string plugin(const std::string& feature, const std::string& id) {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
}

// The selection of one feature with option values and resources ("key = value" lines).
std::string selected(const std::string& package, const std::string& feature, const std::string& values,
                     const std::string& resources = "") {
    return "[[feature]]\npackage_id = \"" + package + "\"\nid = \"" + feature + "\"\nenabled = true\n" +
           (values.empty() ? "" : "[feature.values]\n" + values) +
           (resources.empty() ? "" : "[feature.resources]\n" + resources);
}

void commit(const vxtest::ModsFolder& mods) {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods.root(), "GAME", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
}

std::string s_seen_resource;
int s_seen_result = -1;
int s_vblanks = 0;
std::vector<std::pair<std::string, uint32_t>> s_entries;

}  // namespace

TEST(PluginInterface, OptionValuesAndResources) {
    ASSERT_EQ(psx_mod_register_activation_plugin("test.reader", [] {
                  char path[64];
                  s_seen_result = psx_mod_current_resource_path("artwork", path, sizeof path);
                  s_seen_resource = path;
              }),
              1);
    vxtest::ModsFolder mods;
    mods.add("reader", vxtest::feature("f") + choice("f", "level", {"12345", "7"}) +
                           "[[resource]]\nfeature = \"f\"\nid = \"artwork\"\nlabel = \"Artwork\"\n" +
                           plugin("f", "test.reader"));
    const fs::path art = mods.dir() / "bezel.png";
    vxtest::write_text(art, "png");
    mods.state(selected("reader", "f", "", "artwork = \"" + art.string() + "\"\n"));
    commit(mods);

    char dest[8] = "stale";
    EXPECT_EQ(psx_mod_option_value("reader", "f", "level", dest, 6), 1);  // five characters and the NUL
    EXPECT_STREQ(dest, "12345");
    EXPECT_EQ(psx_mod_option_value("reader", "f", "level", dest, 5), 0);  // never cut short
    EXPECT_STREQ(dest, "");
    std::strcpy(dest, "stale");
    EXPECT_EQ(psx_mod_option_value("reader", "f", "nothing", dest, 8), 0);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(psx_mod_option_value(nullptr, "f", "level", dest, 8), 0);

    // Outside a plugin's callback there is no running plugin and so no resource.
    std::strcpy(dest, "stale");
    EXPECT_EQ(psx_mod_current_resource_path("artwork", dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "");
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_seen_result, 1);
    EXPECT_EQ(s_seen_resource, art.string());
}

TEST(PluginInterface, PlanPluginsRunInPlanOrderAndOnlyWithAPlan) {
    ASSERT_EQ(psx_mod_register_vblank_plugin("test.frames", [] { ++s_vblanks; }), 1);
    vxtest::ModsFolder mods;
    // One plugin with a vblank callback, one with only an activation callback (skipped at vblank).
    ASSERT_EQ(psx_mod_register_activation_plugin("test.once", [] {}), 1);
    mods.add("frames", vxtest::feature("f") + plugin("f", "test.frames") + plugin("f", "test.once"));
    commit(mods);
    mod_runtime_on_vblank();
    mod_runtime_on_vblank();
    EXPECT_EQ(s_vblanks, 2);
    mod_runtime_clear_for_netplay(nullptr);
    mod_runtime_on_vblank();
    EXPECT_EQ(s_vblanks, 2);
}

TEST(PluginInterface, FunctionEntryRegistrations) {
    const psx_mod_function_entry_fn note = [](uint32_t* regs, uint32_t address) {
        s_entries.push_back({"note", address});
        regs[4] = 0x1234;  // a0: the interpreter then runs with it
    };
    const psx_mod_function_entry_fn other = [](uint32_t*, uint32_t address) { s_entries.push_back({"other", address}); };
    EXPECT_EQ(psx_mod_register_function_entry_plugin("note", 0x80020000u, note), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("note", 0x80030000u, note), 1);  // same name, other address
    EXPECT_EQ(psx_mod_register_function_entry_plugin("note", 0x80020000u, other), 0);  // same name and address
    EXPECT_EQ(psx_mod_register_function_entry_plugin("other", 0x80020000u, other), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80020000u, other), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("zero", 0, other), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("none", 0x80020000u, nullptr), 0);

    uint32_t regs[32] = {};
    psx_mod_function_entry(regs, 0x80020000u);
    EXPECT_EQ(s_entries, (std::vector<std::pair<std::string, uint32_t>>{{"note", 0x80020000u}, {"other", 0x80020000u}}));
    EXPECT_EQ(regs[4], 0x1234u);
    // Addresses are compared exactly: the same code through another segment is another address.
    s_entries.clear();
    psx_mod_function_entry(regs, 0x00020000u);
    psx_mod_function_entry(regs, 0xA0030000u);
    psx_mod_function_entry(nullptr, 0x80020000u);
    EXPECT_TRUE(s_entries.empty());
}

TEST(PluginInterface, GuestMemory) {
    static const std::vector<uint8_t> bios(512 * 1024, 0);
    board_connect();
    memory_init_image("empty", bios.data(), bios.size());
    psx_mod_write_word(0x80040000u, 0xA1B2C3D4u);
    EXPECT_EQ(psx_mod_read_word(0x00040000u), 0xA1B2C3D4u);
    EXPECT_EQ(psx_mod_read_half(0xA0040002u), 0xA1B2u);
    EXPECT_EQ(psx_mod_read_byte(0x80040001u), 0xC3u);
    psx_mod_write_half(0x80040000u, 0x5566);
    psx_mod_write_byte(0x80040003u, 0x77);
    EXPECT_EQ(psx_mod_read_word(0x80040000u), 0x77B25566u);
    const uint32_t marked = g_dirty_ram_code_gen;
    psx_mod_write_word(0x80050000u, 0);
    EXPECT_EQ(g_dirty_ram_code_gen, marked);
    psx_mod_write_code_word(0x80050000u, 0x03E00008u);  // jr ra: marked as changed code
    EXPECT_EQ(g_dirty_ram_code_gen, marked + 1);
    EXPECT_EQ(psx_mod_read_word(0x80050000u), 0x03E00008u);
    const uint32_t a = psx_mod_alloc_guest_memory(16, 8);
    EXPECT_EQ(a & 0xFFF00000u, 0x9F000000u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 3), 0u);
    EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(64, 4) & 0xFFF00000u, 0x80F00000u);
}

TEST(BuiltinPlugins, EachCallsItsSettersWithTheGivenValuesOrTheDefaults) {
    mod_settings_install_hooks();  // the frontend's setters, as start-up hands them to the plugins
    const std::string flag_values = "{ value = \"false\", label = \"off\" }, { value = \"true\", label = \"on\" }";
    vxtest::ModsFolder mods;
    mods.add("psx.enhancement.cd-speed",
             vxtest::feature("cd-speed") + choice("cd-speed", "instant", {"false", "true", "TRUE"}) +
                 choice("cd-speed", "instant_budget", {"8", "12abc"}) +
                 choice("cd-speed", "multiplier", {"6", "0", "-2", " +3", "99999999999"}) +
                 plugin("cd-speed", "psx.cd-speed"));
    mods.add("psx.enhancement.fast-loading",
             vxtest::feature("fast-loading") + choice("fast-loading", "uncapped", {"false", "true", "TRUE"}) +
                 choice("fast-loading", "multiplier", {"x", "3"}) + plugin("fast-loading", "psx.fast-loading"));
    mods.add("psx.enhancement.pgxp", vxtest::feature("pgxp") +
                                         choice("pgxp", "cpu_mode", {"false", "true", "trueeeeeeeeeeeee"}) +
                                         plugin("pgxp", "psx.pgxp"));
    struct Case {
        std::string cd, load, pgxp;  // the selected values
        int divisor, instant_rate, load_multiplier, cpu_mode;
    } cases[] = {
        {"instant = \"true\"\ninstant_budget = \"8\"\n", "uncapped = \"true\"\n", "cpu_mode = \"true\"\n", 0, 8, 0, 1},
        // A budget with letters after its digits, and capitals, are not what they seem: the defaults.
        {"instant = \"true\"\ninstant_budget = \"12abc\"\n", "uncapped = \"TRUE\"\nmultiplier = \"x\"\n",
         "cpu_mode = \"false\"\n", 0, 32, 4, 0},
        {"instant = \"TRUE\"\nmultiplier = \"6\"\n", "multiplier = \"3\"\n", "", 6, -1, 3, 0},
        {"multiplier = \"0\"\n", "", "cpu_mode = \"trueeeeeeeeeeeee\"\n", 4, -1, 4, 0},  // too long for its buffer
        {"multiplier = \"-2\"\n", "", "", 4, -1, 4, 0},
        {"multiplier = \" +3\"\n", "", "", 3, -1, 4, 0},
        // Far beyond 32 bits: handed on (and refused by the frontend), not wrapped into range.
        {"multiplier = \"99999999999\"\n", "", "", -1, -1, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cd + c.load + c.pgxp);
        mods.state(selected("psx.enhancement.cd-speed", "cd-speed", c.cd) +
                   selected("psx.enhancement.fast-loading", "fast-loading", c.load) +
                   selected("psx.enhancement.pgxp", "pgxp", c.pgxp));
        commit(mods);
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(1 - c.cpu_mode);
        printed_by([] { mod_runtime_activate_plugins(); });
        EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor);
        EXPECT_EQ(g_mod_disc_instant_rate, c.instant_rate);
        EXPECT_EQ(g_mod_load_wall_multiplier, c.load_multiplier);
        EXPECT_EQ(g_mod_load_release_frames, 0);
        EXPECT_EQ(gte_geometry_correction_enabled(), 1);
        EXPECT_EQ(gpu_texture_correction_enabled(), 1);
        EXPECT_EQ(pgxp_cpu_mode(), c.cpu_mode);
    }
}

TEST(BuiltinPlugins, Bezel) {
    vxtest::ModsFolder mods;
    mods.add("frame", vxtest::feature("look") +
                          "[[resource]]\nfeature = \"look\"\nid = \"artwork\"\nlabel = \"Artwork\"\n" +
                          plugin("look", "psx.bezel"));
    // No artwork chosen: a notice, and the bezel stays unset.
    g_bezel_path.clear();
    g_video_renderer = 0;
    commit(mods);
    vxtest::Printed p = printed_by([] { mod_runtime_activate_plugins(); });
    EXPECT_EQ(p.out, "vantrelix: bezel artwork enabled with no image selected\n");
    EXPECT_EQ(g_bezel_path, "");
    // Chosen, but before start-up handed over the frontend's setters: refused without a word.
    const fs::path art = mods.dir() / "frame.png";
    vxtest::write_text(art, "png");
    mods.state(selected("frame", "look", "", "artwork = \"" + art.string() + "\"\n"));
    commit(mods);
    psx_mod_settings_install(nullptr);
    p = printed_by([] { mod_runtime_activate_plugins(); });
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(g_bezel_path, "");
    EXPECT_EQ(g_video_renderer, 0);
    // Chosen: the frontend takes it and switches to the OpenGL renderer.
    mod_settings_install_hooks();
    p = printed_by([] { mod_runtime_activate_plugins(); });
    EXPECT_EQ(p.out, "vantrelix: mod selected bezel artwork " + art.string() + "\n");
    EXPECT_EQ(g_bezel_path, art.string());
    EXPECT_EQ(g_video_renderer, 1);
}
