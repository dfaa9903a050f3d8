// The cue sheet reader: FILE entries resolved on disk (also when the sheet names them in another
// case, as dumps made on case-insensitive systems often do) and tracks with their INDEX
// positions. It is tolerant: it prints and throws nothing, and every problem shows in the result.
#include "disc/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/host_paths.h"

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

// Reads the TRACK and INDEX line forms as scanf reads " TRACK %d %31s" and " INDEX %d %d:%d:%d"
// (blanks skipped before each field), except that a number too large for an int, and an INDEX
// position that is negative or whose frame count does not fit an int, make the line malformed
// instead of undefined.
class LineScanner {
public:
    explicit LineScanner(const std::string& s) : s_(s) {}

    bool keyword(const char* w) {
        skip_blanks();
        const size_t n = std::strlen(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool literal(char c) {
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    // A decimal int with an optional sign (none when `sign` is false).
    bool integer(int& out, bool sign = true) {
        skip_blanks();
        bool negative = false;
        if (sign && i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) negative = s_[i_++] == '-';
        const size_t first = i_;
        int64_t v = 0;
        for (; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
            v = v * 10 + (s_[i_] - '0');
            if (v > int64_t(INT_MAX) + 1) return false;
        }
        if (i_ == first || v > int64_t(INT_MAX) + (negative ? 1 : 0)) return false;
        out = int(negative ? -v : v);
        return true;
    }
    // MM:SS:FF as frames (1/75 s): (MM x 60 + SS) x 75 + FF.
    bool position(int& frames) {
        int mm = 0, ss = 0, ff = 0;
        if (!integer(mm, false) || !literal(':') || !integer(ss, false) || !literal(':') || !integer(ff, false))
            return false;
        const int64_t f = (int64_t(mm) * 60 + ss) * 75 + ff;
        if (f > INT_MAX) return false;
        frames = int(f);
        return true;
    }
    // A whitespace-delimited word, of which at most `max` bytes are kept.
    bool word(std::string& out, size_t max) {
        skip_blanks();
        const size_t first = i_;
        while (i_ < s_.size() && !is_space(s_[i_])) ++i_;
        out = s_.substr(first, std::min(i_ - first, max));
        return i_ > first;
    }

private:
    void skip_blanks() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }
    const std::string& s_;
    size_t i_ = 0;
};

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

// A CD holds tracks 01 to 99: the subchannel carries the number in two BCD digits.
constexpr int k_cue_max_track = 99;

// The track modes a cue sheet may name, with the size of the sectors each stores.
struct CueMode {
    const char* name;
    int sector_bytes;
};
constexpr CueMode k_cue_modes[] = {
    {"AUDIO", 2352},      {"CDG", 2448},        {"MODE1/2048", 2048}, {"MODE1/2352", 2352}, {"MODE2/2048", 2048},
    {"MODE2/2324", 2324}, {"MODE2/2336", 2336}, {"MODE2/2352", 2352}, {"CDI/2336", 2336},   {"CDI/2352", 2352},
};

// The sector size of an upper-cased mode word; 0 for a mode not in the table.
int mode_sector_bytes(const std::string& mode) {
    for (const CueMode& m : k_cue_modes)
        if (mode == m.name) return m.sector_bytes;
    return 0;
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
    vx::platform::WholeFile file = vx::platform::read_whole_file(cue_path.string(), k_cue_sheet_max_bytes);
    if (!file.ok()) {
        sheet.error = std::move(file.error);
        sheet.read_failure = std::move(file.reason);
        return sheet;
    }
    sheet.parsed = true;
    std::istringstream in(std::move(file.text));
    const fs::path base = cue_path.parent_path();
    const std::string where = cue_path.string();
    auto warn = [&](int at, const std::string& text) {
        sheet.warnings.push_back(where + ":" + std::to_string(at) + ": " + text);
    };

    bool pending = false;   // a TRACK line was read and its INDEX 01 is still to come
    bool left_out = false;  // the last TRACK line was left out: its INDEX lines go with it
    int last_recorded = 0;  // the number of the last track that reached its INDEX 01 (0: none yet)
    int track_line = 0;
    CueTrack track;
    auto drop_pending = [&] {
        if (pending) warn(track_line, "TRACK " + cue_track_name(track.number) + " has no INDEX 01; the track is left out");
        pending = false;
    };
    std::string line;
    for (int at = 1; std::getline(in, line); ++at) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string u = upper_ascii(line);
        const size_t file_pos = u.find("FILE");
        if (file_pos != std::string::npos) {
            CueFileRef ref;
            if (parse_file_line(line, file_pos + 4, base, ref)) sheet.files.push_back(std::move(ref));
            else if (LineScanner(u).keyword("FILE")) warn(at, "a FILE line without a file name; the line is ignored");
            continue;
        }
        if (LineScanner(u).keyword("TRACK")) {
            int number = 0;
            std::string type;
            if (LineScanner t(u); !(t.keyword("TRACK") && t.integer(number) && t.word(type, 31))) {
                warn(at, "a TRACK line needs a track number and a mode; the line is ignored");
                continue;
            }
            drop_pending();
            left_out = true;
            if (number < 1 || number > k_cue_max_track) {
                warn(at, "TRACK " + cue_track_name(number) + " is not a track number (01 to 99); the track is left out");
                continue;
            }
            left_out = false;
            pending = true;
            track_line = at;
            track = CueTrack{};
            track.number = number;
            track.audio = type.find("AUDIO") != std::string::npos;
            track.mode = type;
            track.sector_bytes = mode_sector_bytes(type);
            if (track.sector_bytes == 0)
                warn(at, "TRACK " + cue_track_name(number) + " has the unknown mode \"" + type + "\"; it is read as " +
                             (track.audio ? "an audio" : "a data") + " track whose sector size its file tells");
            continue;
        }
        if (LineScanner(u).keyword("INDEX")) {
            int index = 0, frames = 0;
            if (LineScanner x(u); !(x.keyword("INDEX") && x.integer(index) && x.position(frames))) {
                warn(at, "an INDEX line needs an index number and a position MM:SS:FF; the line is ignored");
                continue;
            }
            if (left_out || (index != 0 && index != 1)) continue;  // other index numbers add nothing
            if (!pending) {
                warn(at, last_recorded > 0 ? "TRACK " + cue_track_name(last_recorded) +
                                                 " already has its INDEX 01; this INDEX line is ignored"
                                           : std::string("an INDEX line before any TRACK line; the line is ignored"));
                continue;
            }
            if (sheet.files.empty()) {
                warn(at, "an INDEX line before any FILE line; the line is ignored");
                continue;
            }
            if (index == 0) {
                track.index00 = frames;
                track.has_index00 = true;
            } else {
                track.file_index = sheet.files.size() - 1;
                track.index01 = frames;
                track.line = at;
                sheet.tracks.push_back(track);
                last_recorded = track.number;
                pending = false;
            }
        }
        // PREGAP, POSTGAP, FLAGS, REM, CATALOG and the rest add nothing to the layout.
    }
    drop_pending();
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

std::string cue_track_name(int number) {
    const std::string s = std::to_string(number);
    return number >= 0 && number < 10 ? "0" + s : s;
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
