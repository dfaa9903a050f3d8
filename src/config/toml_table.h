// Checked reading of a strict configuration file (game.toml): every table is read through a
// cfg::Table, which names the file, the line and the key of each mistake, and a cfg::KeyLog
// remembers which keys the loader asked about, so that the keys nobody asked about (a misspelt
// "idle_skp") are reported instead of being ignored in silence.
//
// A value of the wrong TOML type still ends the load, as toml11's type error would, and a missing
// required key as its not-found error would; only the message changes, from the library's text
// to one line in the form of the other readers' reports (platform/setting_report.h):
//
//   <file>:<line>: [runtime] idle_skip: expected true or false, found "yes"
//
// Warnings (an unknown key, a value that falls back to its default) are collected while the file
// is read and printed by KeyLog::report once it has loaded, in line order, one line each.
// Internal to the configuration loaders; pulls in the TOML library.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/toml_config.h"

namespace VantrelixV4::cfg {

// A value as the user wrote it, for a report: a text quoted, a number or boolean as TOML writes
// it, "an array", "a table" or "a date or time".
std::string shown(const toml::value& v);
// A floating-point number as TOML writes it: 1.0, not 1, so that it is not taken for an integer.
std::string float_text(double d);

// The keys a loader asked about in each table it opened, and the warnings of one load.
class KeyLog {
public:
    explicit KeyLog(std::string file) : file_(std::move(file)) {}
    const std::string& file() const { return file_; }

    // A table the loader reads: its dotted name ("" for the document itself) and whether it is
    // one table of an array of tables.
    void opened(const toml::value& table, const std::string& name, bool element);
    void asked(const toml::value& table, const std::string& key);
    // A warning about the value `at`: "<file>:<line>: <where>: <problem>; <used>".
    void warn(const toml::value& at, const std::string& where, const std::string& problem, const std::string& used);

    // Prints the warnings and one report per key of an opened table that was never asked about
    // (an unknown table once, not each of its keys), in line order. Call once the load succeeded.
    void report(const toml::value& root) const;

private:
    struct Opened {
        std::string name;
        bool element = false;
        std::set<std::string> keys;
    };
    struct Warning {
        int line;
        std::string where, problem, used;
    };
    void unknown_keys(const toml::value& table, std::vector<Warning>& out) const;

    std::string file_;
    std::map<const toml::value*, Opened> opened_;
    std::vector<Warning> warnings_;
};

// One table of the document being read. Every read asks about its key (see KeyLog). The strict
// reads end the load on a missing key (std::out_of_range) or a value of another type
// (toml::type_error), each with a message naming file, line and key. The referenced value and
// log must outlive the Table.
class Table {
public:
    // `name` is the dotted name ("runtime.warm_cd_route"); `element` marks one table of an array
    // of tables. The document itself has the name "".
    Table(const toml::value& v, std::string name, KeyLog& log, bool element = false);

    const toml::value& value() const { return v_; }
    // "[name] key", "[[name]] key", or the key alone at the top of the document.
    std::string where(const std::string& key) const;

    bool has(const char* key) const;
    std::string str(const char* key) const;
    bool boolean(const char* key) const;
    int64_t integer(const char* key) const;
    // A TOML integer whose low 32 bits become a signed 32-bit value.
    int32_t low32(const char* key) const { return int32_t(uint32_t(integer(key))); }
    double floating(const char* key) const;
    // A hexadecimal number written as a text, converted by parse_hex with `label`.
    uint32_t hex(const char* key, const std::string& label) const;
    std::vector<uint32_t> hex_list(const char* key, const std::string& label) const;
    std::vector<std::string> strings(const char* key) const;
    std::vector<int64_t> integers(const char* key) const;
    // The key's value when present (bool, text, floating-point number or array of texts); `out`
    // is left alone otherwise.
    bool read_if(const char* key, bool& out) const;
    bool read_if(const char* key, std::string& out) const;
    bool read_if(const char* key, double& out) const;
    bool read_if(const char* key, std::vector<std::string>& out) const;
    // Lenient keys: absent gives `fallback`; a value of another type gives it too, with a warning.
    int64_t integer_or(const char* key, int64_t fallback) const;
    bool boolean_or(const char* key, bool fallback) const;

    // The sub-table under `key`.
    Table table(const char* key) const;
    // The tables of the array under `key` ([[name]] or an inline array of inline tables).
    std::vector<Table> tables(const char* key) const;
    // One table `e` of the array under `key`, for a loader that checks the array itself.
    Table entry(const char* key, const toml::value& e) const;
    // The key is known but its value is not used: asked about, and when present reported with
    // `why` ("ignored" is the part that says what is used).
    void ignored(const char* key, const std::string& why) const;
    // A warning about the value under `key` (present).
    void warn(const char* key, const std::string& problem, const std::string& used) const;
    // Ends the load: the value under `key` (present) is of a type other than `expected`, for a
    // key that takes more than one type.
    [[noreturn]] void wrong_type(const char* key, const char* expected) const;

private:
    // The dotted name of the table or array under `key`.
    std::string child(const char* key) const;
    // The value under `key`; a missing key ends the load.
    const toml::value& at(const char* key) const;
    // The array under `key`, every element of which passes `is`; anything else ends the load
    // saying that `expected` was.
    const toml::array& array_of(const char* key, bool (*is)(const toml::value&), const char* expected) const;
    [[noreturn]] void type_mismatch(const char* key, const toml::value& bad, const char* expected,
                                    const char* found_in = nullptr) const;
    // The text of a message about the value `at` (the table itself when null) under `key`.
    std::string placed(const toml::value* at, const char* key, const std::string& problem) const;

    const toml::value& v_;
    std::string name_;
    KeyLog& log_;
    bool element_;
};

}  // namespace VantrelixV4::cfg

namespace VantrelixV4 {

// The runtime tables of game.toml ([localization], [runtime], [lurvoth_timing], [video], [audio],
// [controller]), read from its top-level table; relative paths resolve against project_root.
RuntimeConfig parse_runtime_block(const cfg::Table& root, const std::filesystem::path& project_root);

}  // namespace VantrelixV4
