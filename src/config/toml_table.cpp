// Checked reading of a strict configuration file (see toml_table.h). The type checks are made here
// rather than left to the TOML library, so that a wrong value is named the way a user finds it:
// the file, the line, the table and key, what the key takes and what was written.
#include "config/toml_table.h"

#include <algorithm>
#include <cassert>
#include <tuple>

#include "platform/setting_report.h"

namespace VantrelixV4::cfg {

namespace {

// What each kind of key takes, as a report says it.
constexpr const char* kBoolean = "true or false";
constexpr const char* kWhole = "a whole number";
constexpr const char* kFloating = "a number with a decimal point";
constexpr const char* kText = "a text";
constexpr const char* kHexText = "a hexadecimal number in quotes, such as \"0x80010000\"";
constexpr const char* kTexts = "an array of texts";
constexpr const char* kHexTexts = "an array of hexadecimal numbers in quotes, such as [\"0x80010000\"]";
constexpr const char* kWholes = "an array of whole numbers";
constexpr const char* kTable = "a table";
constexpr const char* kTables = "an array of tables";

// An empty name stands for the document itself, so "video" at the top stays "video", while
// "runtime" and "idle_skip" give "runtime.idle_skip".
std::string dotted(const std::string& name, const std::string& key) { return name.empty() ? key : name + "." + key; }

std::string label(const std::string& name, bool element) {
    if (name.empty()) return "";
    return element ? "[[" + name + "]]" : "[" + name + "]";
}

int line_of(const toml::value& v) { return int(v.location().line()); }

// "expected <expected>, found <the value as written>"
std::string mismatch(const char* expected, const toml::value& found) {
    return std::string("expected ") + expected + ", found " + shown(found);
}

// Plain functions, because array_of takes its element test as a function pointer.
bool is_string(const toml::value& v) { return v.is_string(); }
bool is_integer(const toml::value& v) { return v.is_integer(); }
bool is_table(const toml::value& v) { return v.is_table(); }

}  // namespace

std::string float_text(double d) {
    std::string t = fmt::format("{}", d);
    // The letters cover the forms that need no ".0": an exponent as in 1e+20, and "nan" and "inf",
    // which the 'n' and 'i' catch. 2.0 is formatted as "2" and becomes "2.0".
    if (t.find_first_of(".eEni") == std::string::npos) t += ".0";
    return t;
}

std::string shown(const toml::value& v) {
    switch (v.type()) {
        case toml::value_t::string: return vx::platform::quoted(v.as_string().str);
        case toml::value_t::integer: return std::to_string(v.as_integer());
        case toml::value_t::floating: return float_text(v.as_floating());
        case toml::value_t::boolean: return v.as_boolean() ? "true" : "false";
        case toml::value_t::array: return "an array";
        case toml::value_t::table: return "a table";
        default: return "a date or time";
    }
}

// ---- KeyLog ----

void KeyLog::opened(const toml::value& table, const std::string& name, bool element) {
    // Tables are known by their address, so the parsed document must stay in place, unmoved, until
    // report has run. Opening the same table again replaces its name but keeps the keys already
    // asked about.
    Opened& o = opened_[&table];
    o.name = name;
    o.element = element;
}

// The key is recorded whether or not the table holds it. An absent one does no harm, since
// unknown_keys walks only the keys that are present.
void KeyLog::asked(const toml::value& table, const std::string& key) { opened_[&table].keys.insert(key); }

void KeyLog::warn(const toml::value& at, const std::string& where, const std::string& problem,
                  const std::string& used) {
    // Nothing is printed here: the line is worked out now and the text waits for report, so a load
    // that ends in an exception before that call prints none of these.
    warnings_.push_back({line_of(at), where, problem, used});
}

void KeyLog::unknown_keys(const toml::value& table, std::vector<Warning>& out) const {
    const auto it = opened_.find(&table);
    // A table that no Table was made for has no entry, and nothing in it is reported. A loader
    // that only calls has() on a table therefore gets no reports about that table's keys.
    if (it == opened_.end()) return;
    const Opened& o = it->second;
    for (const auto& [key, v] : table.as_table()) {
        // A key that was asked about is never reported itself, but the tables under it, directly
        // or as array elements, may hold unknown keys of their own.
        if (o.keys.count(key)) {
            if (v.is_table()) unknown_keys(v, out);
            if (v.is_array())
                for (const toml::value& e : v.as_array())
                    if (e.is_table()) unknown_keys(e, out);
            continue;
        }
        if (v.is_table()) {
            out.push_back({line_of(v), label(dotted(o.name, key), false), "unknown table", "its keys are ignored"});
        } else if (v.is_array() && !v.as_array().empty() &&
                   std::all_of(v.as_array().begin(), v.as_array().end(), is_table)) {
            // An empty array does not get here: all_of is true for one, so without the emptiness
            // test `x = []` would be called an array of tables instead of an unknown key.
            out.push_back({line_of(v), label(dotted(o.name, key), true), "unknown array of tables", "ignored"});
        } else if (o.name.empty()) {
            out.push_back({line_of(v), key, "unknown key outside the tables", "ignored"});
        } else {
            out.push_back({line_of(v), label(o.name, o.element) + " " + key, "unknown key", "ignored"});
        }
    }
}

void KeyLog::report(const toml::value& root) const {
    // Works on a copy, as report is const; a second call would print the same lines again.
    std::vector<Warning> all = warnings_;
    unknown_keys(root, all);
    // By line; the rest of the key only makes the order of one line's reports the same everywhere.
    std::sort(all.begin(), all.end(), [](const Warning& a, const Warning& b) {
        return std::tie(a.line, a.where, a.problem) < std::tie(b.line, b.where, b.problem);
    });
    for (const Warning& w : all) vx::platform::report_setting(file_, w.line, w.where, w.problem, w.used);
}

// ---- Table ----

Table::Table(const toml::value& v, std::string name, KeyLog& log, bool element)
    : v_(v), name_(std::move(name)), log_(log), element_(element) {
    // table() and tables() check the type before they construct a Table; entry() does not, so its
    // caller must have done so.
    assert(v_.is_table());
    log_.opened(v_, name_, element_);
}

std::string Table::child(const char* key) const { return dotted(name_, key); }

// Every element carries the name of its array, without an index, so reports tell two elements
// apart only by their line.
Table Table::entry(const char* key, const toml::value& e) const { return Table(e, child(key), log_, true); }

std::string Table::where(const std::string& key) const {
    return name_.empty() ? key : label(name_, element_) + " " + key;
}

std::string Table::placed(const toml::value* at, const char* key, const std::string& problem) const {
    // The document's own line says nothing: a key missing at its top has no line.
    const int line = at ? line_of(*at) : name_.empty() ? 0 : line_of(v_);
    return vx::platform::setting_report_text(log_.file(), line, where(key), problem, "");
}

const toml::value& Table::at(const char* key) const {
    log_.asked(v_, key);
    // Thrown before the library's own at() can fail, so that the message carries the file and the
    // key.
    if (!v_.contains(key)) throw std::out_of_range(placed(nullptr, key, "missing; the key is required"));
    return v_.at(key);
}

// The line reported is that of `bad`, so in an array written over several lines it is the faulty
// element's line and not the key's.
void Table::type_mismatch(const char* key, const toml::value& bad, const char* expected, const char* found_in) const {
    std::string problem = mismatch(expected, bad);
    if (found_in) problem += found_in;
    throw toml::type_error(placed(&bad, key, problem), bad.location());
}

// The returned reference points into the document. An empty array passes, and [1, "a"] read as
// whole numbers fails with: expected an array of whole numbers, found "a" in the array.
const toml::array& Table::array_of(const char* key, bool (*is)(const toml::value&), const char* expected) const {
    const toml::value& x = at(key);
    if (!x.is_array()) type_mismatch(key, x, expected);
    for (const toml::value& e : x.as_array())
        if (!is(e)) type_mismatch(key, e, expected, " in the array");
    return x.as_array();
}

bool Table::has(const char* key) const {
    log_.asked(v_, key);
    return v_.contains(key);
}

std::string Table::str(const char* key) const {
    const toml::value& x = at(key);
    if (!x.is_string()) type_mismatch(key, x, kText);
    return x.as_string().str;
}

bool Table::boolean(const char* key) const {
    const toml::value& x = at(key);
    if (!x.is_boolean()) type_mismatch(key, x, kBoolean);
    return x.as_boolean();
}

int64_t Table::integer(const char* key) const {
    const toml::value& x = at(key);
    if (!x.is_integer()) type_mismatch(key, x, kWhole);
    return x.as_integer();
}

// No conversion from integers: `speed = 2` ends the load, and must be written 2.0.
double Table::floating(const char* key) const {
    const toml::value& x = at(key);
    if (!x.is_floating()) type_mismatch(key, x, kFloating);
    return x.as_floating();
}

uint32_t Table::hex(const char* key, const std::string& label) const {
    const toml::value& x = at(key);
    // An unquoted 0x80010000 is a TOML integer and is refused here; the message shows it in
    // decimal, as 2147549184.
    if (!x.is_string()) type_mismatch(key, x, kHexText);
    return parse_hex(x.as_string().str, label);
}

std::vector<uint32_t> Table::hex_list(const char* key, const std::string& label) const {
    std::vector<uint32_t> out;
    // array_of has checked every element before the first one is converted, so a wrong type late
    // in the array is reported ahead of a bad number early in it.
    for (const toml::value& e : array_of(key, is_string, kHexTexts)) out.push_back(parse_hex(e.as_string().str, label));
    return out;
}

std::vector<std::string> Table::strings(const char* key) const {
    std::vector<std::string> out;
    for (const toml::value& e : array_of(key, is_string, kTexts)) out.push_back(e.as_string().str);
    return out;
}

std::vector<int64_t> Table::integers(const char* key) const {
    std::vector<int64_t> out;
    for (const toml::value& e : array_of(key, is_integer, kWholes)) out.push_back(e.as_integer());
    return out;
}

// Only absence is tolerated: a present value of the wrong type still ends the load, through the
// strict read, and `out` is not assigned then.
bool Table::read_if(const char* key, bool& out) const {
    if (!has(key)) return false;
    out = boolean(key);
    return true;
}

bool Table::read_if(const char* key, std::string& out) const {
    if (!has(key)) return false;
    out = str(key);
    return true;
}

bool Table::read_if(const char* key, double& out) const {
    if (!has(key)) return false;
    out = floating(key);
    return true;
}

bool Table::read_if(const char* key, std::vector<std::string>& out) const {
    if (!has(key)) return false;
    out = strings(key);
    return true;
}

int64_t Table::integer_or(const char* key, int64_t fallback) const {
    if (!has(key)) return fallback;
    // Read straight from v_, since has() has just logged the key and shown that it exists.
    const toml::value& x = v_.at(key);
    if (x.is_integer()) return x.as_integer();
    // With a fallback of 5, the text "abc" is reported as: expected a whole number, found "abc"; 5
    // is used.
    log_.warn(x, where(key), mismatch(kWhole, x), fmt::format("{} is used", fallback));
    return fallback;
}

bool Table::boolean_or(const char* key, bool fallback) const {
    if (!has(key)) return fallback;
    const toml::value& x = v_.at(key);
    if (x.is_boolean()) return x.as_boolean();
    log_.warn(x, where(key), mismatch(kBoolean, x), fallback ? "true is used" : "false is used");
    return fallback;
}

Table Table::table(const char* key) const {
    const toml::value& x = at(key);
    if (!x.is_table()) type_mismatch(key, x, kTable);
    // Constructing the Table opens it in the shared log, which is what makes report look for
    // unknown keys inside it.
    return Table(x, child(key), log_);
}

std::vector<Table> Table::tables(const char* key) const {
    std::vector<Table> out;
    for (const toml::value& e : array_of(key, is_table, kTables)) out.push_back(entry(key, e));
    return out;
}

// Reads through at(), so a missing key ends the load as missing and not as a wrong type.
void Table::wrong_type(const char* key, const char* expected) const { type_mismatch(key, at(key), expected); }

void Table::ignored(const char* key, const std::string& why) const {
    // has() marks the key as asked about, which keeps it from being reported a second time as
    // unknown.
    if (has(key)) log_.warn(v_.at(key), where(key), why, "ignored");
}

void Table::warn(const char* key, const std::string& problem, const std::string& used) const {
    // at() makes presence a requirement: on a missing key this ends the load instead of warning.
    log_.warn(at(key), where(key), problem, used);
}

}  // namespace VantrelixV4::cfg
