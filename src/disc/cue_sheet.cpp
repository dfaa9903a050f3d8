#include "disc/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace VantrelixV4 {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first whitespace-delimited word at or after `from`; empty when there is none.
std::string word_at(const std::string& s, size_t from, size_t* end = nullptr) {
    size_t b = from;
    while (b < s.size() && is_space(s[b])) ++b;
    size_t e = b;
    while (e < s.size() && !is_space(s[e])) ++e;
    if (end) *end = e;
    return s.substr(b, e - b);
}

bool equal_ci(const std::string& a, const std::string& b) {
    return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

int frames_of(int mm, int ss, int ff) { return (mm * 60 + ss) * 75 + ff; }

// A FILE clause anywhere in the line (a REM line may carry one too). False when no name can be
// taken from it.
bool parse_file_line(const std::string& line, size_t v, const fs::path& base, CueFileRef& out) {
    std::string name;
    size_t after = 0;
    const size_t q = line.find('"', v);
    if (q != std::string::npos) {
        const size_t q2 = line.find('"', q + 1);
        if (q2 == std::string::npos || q2 == q + 1) return false;
        name = line.substr(q + 1, q2 - q - 1);
        after = q2 + 1;
    } else {
        name = word_at(line, v);
        if (name.empty()) return false;
        after = line.find(name, v) + name.size();
    }
    const std::string type = word_at(line, after);
    out.name = name;
    out.binary = equal_ci(type, "BINARY");
    out.path = resolve_cue_relative_file(base, name);
    std::error_code ec;
    const fs::file_status st = fs::status(out.path, ec);
    out.exists = !ec && fs::exists(st) && !fs::is_directory(st);
    return true;
}

}  // namespace

bool CueSheet::usable() const {
    if (!parsed || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.binary) return true;
    return false;
}

size_t CueSheet::data_file_index() const {
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::ifstream in(cue_path);
    if (!in) return sheet;
    sheet.parsed = true;
    const fs::path base = cue_path.parent_path();

    bool pending = false;
    CueTrack track;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string u = upper_ascii(line);
        const size_t file_pos = u.find("FILE");
        if (file_pos != std::string::npos) {
            CueFileRef ref;
            if (parse_file_line(line, file_pos + 4, base, ref)) sheet.files.push_back(std::move(ref));
            continue;
        }
        int number = 0;
        char type[32] = {};
        if (std::sscanf(u.c_str(), " TRACK %d %31s", &number, type) == 2) {
            pending = true;
            track = CueTrack{};
            track.number = number;
            track.audio = std::strstr(type, "AUDIO") != nullptr;
            continue;
        }
        int index = 0, mm = 0, ss = 0, ff = 0;
        if (std::sscanf(u.c_str(), " INDEX %d %d:%d:%d", &index, &mm, &ss, &ff) == 4 && pending &&
            track.number > 0 && !sheet.files.empty()) {
            if (index == 0) {
                track.index00 = frames_of(mm, ss, ff);
                track.has_index00 = true;
            } else if (index == 1) {
                track.file_index = sheet.files.size() - 1;
                track.index01 = frames_of(mm, ss, ff);
                sheet.tracks.push_back(track);
                pending = false;
            }
        }
        // PREGAP, POSTGAP, FLAGS, REM, CATALOG and the rest add nothing to the layout.
    }
    return sheet;
}

fs::path resolve_cue_relative_file(const fs::path& dir, const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    const fs::path named(n);
    const fs::path p = (named.has_root_name() && named.has_root_directory()) ? named : dir / named;
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
    // Dumps made on case-insensitive systems often name their files in another case.
    const fs::path parent = p.parent_path();
    ec.clear();
    if (fs::is_directory(parent, ec)) {
        const std::string want = upper_ascii(p.filename().string());
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string got = it->path().filename().string();
            if (got.size() == want.size() && upper_ascii(got) == want) return it->path();
        }
    }
    return p;
}

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
    const std::string e = path.extension().string();
    return e.size() == std::strlen(ext) && upper_ascii(e) == upper_ascii(ext);
}

}  // namespace VantrelixV4
