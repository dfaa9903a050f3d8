// Package versions: MAJOR.MINOR.PATCH with an optional prerelease after the first "-", ordered
// numerically, and the requirement texts of dependencies (">=1.2.0", "^1.0.0", "*", an exact
// text). No blanks are trimmed anywhere: what a manifest writes is what is compared.
#pragma once
#include <cstdint>
#include <string>

namespace VantrelixV4 {

struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;  // everything after the first "-" (unrestricted, possibly empty)
    bool valid = false;      // three non-empty all-digit parts, each at most INT64_MAX
};

SemVer parse_semver(const std::string& text);

// Negative, zero or positive as a sorts before, equal to or after b. Two valid versions compare
// numerically, a prerelease before its release and prereleases as byte strings; when either text
// is invalid both compare as plain byte strings.
int compare_semver(const std::string& a, const std::string& b);

// Whether the version meets the requirement: "" or "*" any; ">=", "<=", ">", "<" compare with
// compare_semver; "^" also needs both valid and the same major; anything else is exact text.
bool version_satisfies(const std::string& version, const std::string& requirement);

// Whether a version text can name one folder: only 0-9, A-Z, a-z, ".", "+" and "-", and neither
// "." nor "..". The store places each version in packages/<id>/<version>.
bool version_is_folder_name(const std::string& version);

}  // namespace VantrelixV4
