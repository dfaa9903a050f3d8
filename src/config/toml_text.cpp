// TOML basic strings and bare keys written by hand. Control characters are always escaped, so a
// value holding one reads back instead of making the whole file unreadable.
#include "config/toml_text.h"

#include "diagnostics/report_text.h"

namespace VantrelixV4 {

bool append_toml_string(std::string& out, const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = p[i];
        const size_t n = vx::debug::utf8_length(p + i);
        if (n == 0) return false;
        i += n;
        if (n > 1) {
            out.append(reinterpret_cast<const char*>(p + i - n), n);
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {  // the other control characters have no short escape
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
    return true;
}

bool toml_bare_key(const char* key) {
    if (!key || !*key) return false;
    for (const char* p = key; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace VantrelixV4
