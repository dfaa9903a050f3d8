// A small strict JSON reader for the snapshot document: values are parsed into a tree of nodes,
// then the windows are taken from it by key. Only what the document format uses is accepted with
// meaning (objects, arrays, strings, non-negative integers); any other well-formed value is read
// and ignored.
#include "capture_reader.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

namespace shardgen {

namespace {

// Turns snapshot text into CaptureWindow records in two passes. Parser moves one cursor through
// the text while value() recurses to build a Node tree; a failure at any depth unwinds to
// document(), which reports the byte where the cursor stopped. read_capture_document then looks up
// each window's fields in the tree, decodes them with the base64 and hex helpers and checks the
// decoded length against the stated size. Keys it does not look up have no effect. A window is
// appended only after its own checks pass, and the first bad one ends the reading.
constexpr int kMaxDepth = 64;
constexpr const char* kSchema = "vantrelix overlay capture v2";

struct Node {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    // A Number keeps its characters unconverted, so the user of the field picks the integer width
    // and no precision is lost in a double.
    std::string text;  // String, and the digits of a Number
    std::vector<Node> items;
    std::map<std::string, Node> fields;
};

class Parser {
public:
    // Keeps a reference and not a copy, so the text must outlive the parser.
    explicit Parser(const std::string& s) : s_(s) {}

    bool document(Node* out, std::string* error) {
        // The trailing blank() lets whitespace follow the value, but nothing else may. For "[] x"
        // the array ends at byte 2, the blank moves the cursor to 3, and 3 is not the size 4, so
        // the error names byte 3.
        if (!value(out, 0) || (blank(), i_ != s_.size())) {
            *error = "malformed JSON at byte " + std::to_string(i_);
            return false;
        }
        return true;
    }

private:
    void blank() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Skips whitespace first, and leaves the cursor on the unmatched character when it fails, so a
    // caller can try one character and then another, as the loops do with ',' and then the closing
    // bracket.
    bool eat(char c) {
        blank();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool literal(const char* word) {
        const std::string w = word;
        // Near the end of the text compare() sees only the characters that remain, so a cut-off
        // "tru" is unequal to "true" and is not read past the end.
        if (s_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    bool string(std::string* out) {
        if (!eat('"')) return false;
        for (;;) {
            if (i_ >= s_.size()) return false;
            const char c = s_[i_++];
            if (c == '"') return true;
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
            // negative and be refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
                case '"': case '\\': case '/': out->push_back(e); break;
                case 'n': out->push_back('\n'); break;
                case 't': out->push_back('\t'); break;
                case 'r': out->push_back('\r'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'u': {
                    if (i_ + 4 > s_.size()) return false;
                    char* end = nullptr;
                    const std::string hex = s_.substr(i_, 4);
                    const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
                    // strtoul stops at the first character that is no hex digit, so "00G1" leaves
                    // end short of the fourth character and fails. "0041" gives 0x41 and appends
                    // one byte, 'A'.
                    if (end != hex.c_str() + 4 || v > 0x7F) return false;  // the format writes ASCII only
                    out->push_back(char(v));
                    i_ += 4;
                    break;
                }
                default: return false;
            }
        }
    }
    bool value(Node* out, int depth) {
        // The outermost value has depth 0, so depth 64 is still read and 65 is refused. The limit
        // bounds the recursion, which deeply nested input could otherwise drive until the stack
        // runs out.
        if (depth > kMaxDepth) return false;
        blank();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            out->kind = Node::Object;
            if (eat('}')) return true;
            do {
                std::string key;
                blank();
                if (!string(&key) || !eat(':')) return false;
                if (!value(&out->fields[key], depth + 1)) return false;
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++i_;
            out->kind = Node::Array;
            if (eat(']')) return true;
            do {
                out->items.emplace_back();
                // The pointer to back() holds during the recursion because deeper calls grow only
                // the new node's own items; this vector grows again only after the call has
                // returned.
                if (!value(&out->items.back(), depth + 1)) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            out->kind = Node::String;
            return string(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->kind = Node::Bool;
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return literal("null");
        out->kind = Node::Number;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                                  s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
            out->text.push_back(s_[i_++]);
        // Any character that starts no other value lands here too. In "[1,]" the ']' after the
        // comma adds nothing to the text, so the empty result makes the array fail.
        return !out->text.empty();
    }

    const std::string& s_;
    size_t i_ = 0;
};

// Decodes groups of four characters into three bytes, appending to out. "TWFu" gives 19, 22, 5,
// 46, packed into 0x4D616E and written as 4D 61 6E. Empty input is valid and yields no bytes. On
// failure the groups decoded so far stay in out.
bool base64(const std::string& in, std::vector<uint8_t>* out) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding counts only in the last group and only in its third and fourth places. Once
            // pad is set, anything but another '=' fails, so "TQ==" decodes to the single byte 4D
            // and "TQ=A" is refused.
            if (in[i + k] == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad || (v[k] = val(in[i + k])) < 0) {
                return false;
            }
        }
        const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out->push_back(uint8_t(bits >> 16));
        if (pad < 2) out->push_back(uint8_t(bits >> 8));
        if (pad < 1) out->push_back(uint8_t(bits));
    }
    return true;
}

bool hex_address(const Node& n, uint32_t* out) {
    // The length is fixed at "0x" plus eight digits, as in "0x80012340", so the value fits in 32
    // bits. A JSON number is refused even if its value would fit.
    if (n.kind != Node::String || n.text.size() != 10 || n.text.compare(0, 2, "0x") != 0) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(n.text.c_str() + 2, &end, 16);
    if (end != n.text.c_str() + 10) return false;
    *out = uint32_t(v);
    return true;
}

bool address_list(const Node& obj, const char* key, std::vector<uint32_t>* out) {
    const auto it = obj.fields.find(key);
    if (it == obj.fields.end()) return true;  // an older writer may leave a list out
    if (it->second.kind != Node::Array) return false;
    for (const Node& item : it->second.items) {
        uint32_t a;
        if (!hex_address(item, &a)) return false;
        out->push_back(a);
    }
    return true;
}

}  // namespace

bool read_capture_document(const std::string& text, std::vector<CaptureWindow>* out, std::string* error) {
    Node root;
    if (!Parser(text).document(&root, error)) return false;
    if (root.kind != Node::Array) {
        *error = "the document is not an array of windows";
        return false;
    }
    for (size_t i = 0; i < root.items.size(); ++i) {
        const Node& w = root.items[i];
        const std::string where = "window " + std::to_string(i);
        if (w.kind != Node::Object) {
            *error = where + " is not an object";
            return false;
        }
        const auto schema = w.fields.find("schema");
        // The kind needs no test of its own: text is empty for every kind except String and
        // Number, and a number's characters cannot spell the schema.
        if (schema == w.fields.end() || schema->second.text != kSchema) {
            *error = where + " has no \"" + std::string(kSchema) + "\" schema";
            return false;
        }
        CaptureWindow cw;
        const auto addr = w.fields.find("load_addr");
        const auto bytes = w.fields.find("bytes_b64");
        const auto size = w.fields.find("size");
        if (addr == w.fields.end() || !hex_address(addr->second, &cw.load_addr) || bytes == w.fields.end() ||
            bytes->second.kind != Node::String || !base64(bytes->second.text, &cw.bytes)) {
            *error = where + " has no valid load_addr or bytes_b64";
            return false;
        }
        // Ties the decoded bytes to the count the writer stated, so a shortened base64 text that
        // still decodes is caught: "TWFu" needs a size of 3.
        if (size == w.fields.end() || size->second.kind != Node::Number ||
            std::strtoull(size->second.text.c_str(), nullptr, 10) != cw.bytes.size()) {
            *error = where + " has a size that does not match its bytes";
            return false;
        }
        // Both dispatch lists append to the same vector, entries first and then seeds, without
        // removing duplicates.
        if (!address_list(w, "executed_pcs", &cw.executed_pcs) ||
            !address_list(w, "dispatch_entry_pcs", &cw.dispatch_pcs) || !address_list(w, "seeds", &cw.dispatch_pcs)) {
            *error = where + " has a malformed address list";
            return false;
        }
        out->push_back(std::move(cw));
    }
    return true;
}

}  // namespace shardgen
