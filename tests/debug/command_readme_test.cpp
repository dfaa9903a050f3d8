// The README's list of debug commands is the command table: every row in table order, each with
// the request fields its handler reads. The list is made by tools/debug_command_readme.py; this
// test fails when a row, a name or a field changed and the list was not made again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_commands.h"

namespace {

struct Row {
    std::string name, fields;  // fields blank-separated, as the table holds them
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name << " [" << r.fields << "]"; }

// The rows between the list's markers: "| `name` | `a`, `b` |" lines.
std::vector<Row> readme_rows() {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/README.md");
    std::vector<Row> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("<!-- debug commands:") != std::string::npos) inside = true;
        if (line.find("<!-- end of debug commands -->") != std::string::npos) break;
        const size_t open = line.find("| `");
        if (!inside || open == std::string::npos) continue;
        std::vector<std::string> cells;  // the text between backticks, in order
        for (size_t at = open; (at = line.find('`', at)) != std::string::npos;) {
            const size_t close = line.find('`', at + 1);
            if (close == std::string::npos) break;
            cells.push_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
        }
        Row r{cells.empty() ? "" : cells[0], ""};
        for (size_t i = 1; i < cells.size(); ++i) r.fields += (i > 1 ? " " : "") + cells[i];
        rows.push_back(r);
    }
    return rows;
}

TEST(CommandReadme, ListsEveryRowWithItsFields) {
    std::vector<Row> table;
    for (int i = 0; i < debug_command_count(); ++i) table.push_back({debug_command_name(i), debug_command_fields(i)});
    EXPECT_EQ(readme_rows(), table) << "README.md's debug command list is stale: run tools/debug_command_readme.py";
}

// Every row that reads an output path ("path", "out" or "dir") is one the scripted client points
// into its own folder (WRITES in tools/debug_command_rows.py): otherwise its check would leave a
// file in the server's working directory.
TEST(CommandReadme, TheClientPlacesEveryWritersOutput) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/tools/debug_command_rows.py");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t writes = text.find("WRITES = {");
    ASSERT_NE(writes, std::string::npos);
    const std::string dict = text.substr(writes, text.find('}', writes) - writes);
    for (int i = 0; i < debug_command_count(); ++i) {
        std::istringstream fields(debug_command_fields(i));
        for (std::string f; fields >> f;) {
            if (f != "path" && f != "out" && f != "dir") continue;
            const std::string entry = std::string("\"") + debug_command_name(i) + "\": \"" + f + "\"";
            EXPECT_NE(dict.find(entry), std::string::npos) << debug_command_name(i) << " writes to its " << f;
        }
    }
}

}  // namespace
