// Semantic versions as the package store orders them (highest installed version wins) and as
// dependencies require them. Numbers are compared as numbers, so 1.10.0 sorts after 1.9.0.
#include "mods/mod_semver.h"

#include <charconv>

namespace VantrelixV4 {

namespace {

// One dot-separated core part: non-empty digits (leading zeros allowed) that fit in int64.
bool parse_part(const std::string& part, int64_t& out) {
    if (part.empty()) return false;
    // For a signed type from_chars would also take a leading minus sign, so "-1" is stopped here
    // rather than parsed.
    for (const char c : part)
        if (c < '0' || c > '9') return false;
    // Digits that overflow int64, such as 9223372036854775808, give result_out_of_range here; the
    // part then counts as invalid instead of wrapping.
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out, 10);
    return ec == std::errc() && ptr == part.data() + part.size();
}

int sign_of(int v) { return (v > 0) - (v < 0); }

}  // namespace

SemVer parse_semver(const std::string& text) {
    SemVer v;
    // Splits at the first "-" only: "1.2.0-rc-1" gives the core "1.2.0" and the prerelease "rc-1".
    const size_t dash = text.find('-');
    const std::string core = dash == std::string::npos ? text : text.substr(0, dash);
    if (dash != std::string::npos) v.prerelease = text.substr(dash + 1);
    int64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t dot = core.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string::npos)) return v;  // fewer or more than three parts
        const size_t end = last ? core.size() : dot;
        if (!parse_part(core.substr(start, end - start), *parts[i])) return v;
        start = end + 1;
    }
    v.valid = true;
    return v;
}

int compare_semver(const std::string& a, const std::string& b) {
    const SemVer x = parse_semver(a), y = parse_semver(b);
    // One invalid side is enough to leave numeric order: "1.10.0" against "1.9" compares bytes,
    // and "1" before "9" puts 1.10.0 first.
    if (!x.valid || !y.valid) return sign_of(a.compare(b));
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    const bool xp = !x.prerelease.empty(), yp = !y.prerelease.empty();
    if (xp != yp) return xp ? -1 : 1;  // a prerelease sorts before its release
    // Byte order, not numeric, so "rc10" sorts before "rc2".
    return sign_of(x.prerelease.compare(y.prerelease));
}

bool version_satisfies(const std::string& version, const std::string& requirement) {
    if (requirement.empty() || requirement == "*") return true;
    const auto rest = [&](size_t n) { return requirement.substr(n); };
    // The two-character operators are tested first, because ">=1.0.0" also starts with ">" and
    // would leave "=1.0.0" to compare.
    if (requirement.starts_with(">=")) return compare_semver(version, rest(2)) >= 0;
    if (requirement.starts_with("<=")) return compare_semver(version, rest(2)) <= 0;
    if (requirement.starts_with(">")) return compare_semver(version, rest(1)) > 0;
    if (requirement.starts_with("<")) return compare_semver(version, rest(1)) < 0;
    if (requirement.starts_with("^")) {
        const SemVer v = parse_semver(version), r = parse_semver(rest(1));
        // "^1.2.0" takes 1.9.0 but neither 1.1.9 nor 2.0.0. Major 0 gets no special case, so
        // "^0.1.0" takes 0.9.0.
        return v.valid && r.valid && v.major == r.major && compare_semver(version, rest(1)) >= 0;
    }
    // Exact text is stricter than compare_semver: "1.0.0" and "01.0.0" rank equal there but do not
    // match here.
    return version == requirement;
}

bool version_is_folder_name(const std::string& version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (const char c : version) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                        c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace VantrelixV4
