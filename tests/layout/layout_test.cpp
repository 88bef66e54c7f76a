// The source tree's layering as it stands in the files: no header or source of pc/ includes
// itself round a cycle, no room reaches a room that reaches it back, the table of rooms in
// docs/architecture.md names the targets each room's CMakeLists.txt makes and says what its files
// include, and how the machine is made (machine/machine.hpp) is included only where it must be.
// (That no room includes a room it does not link is the build's to enforce: each room's headers
// are on the include path only of the targets that link it, see cmake/rooms.cmake.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_DIR;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every C++ file of pc/, by its path under pc/ ("dos/dos.hpp"), with the files of pc/ it includes.
std::map<std::string, std::set<std::string>> include_graph() {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::map<std::string, std::set<std::string>> graph;
    const fs::path pc = kSource / "pc";
    for (const auto& entry : fs::recursive_directory_iterator(pc)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
        const std::string name = fs::relative(entry.path(), pc).generic_string();
        auto& out = graph[name];
        std::istringstream text(read(entry.path()));
        for (std::string line; std::getline(text, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, kInclude)) continue;
            const std::string target = m[1];
            // As the compiler looks: beside the including file, then from a room's directory.
            const fs::path beside = entry.path().parent_path() / target;
            if (fs::exists(beside))
                out.insert(fs::relative(fs::weakly_canonical(beside), pc).generic_string());
            else if (fs::exists(pc / target))
                out.insert(target);
        }
    }
    return graph;
}

std::string room_of(const std::string& file) { return file.substr(0, file.find('/')); }

// A cycle in the graph, as its nodes in order with the first again at the end; empty if none.
std::vector<std::string> find_cycle(const std::map<std::string, std::set<std::string>>& graph) {
    enum class Mark { None, Open, Done };
    std::map<std::string, Mark> mark;
    std::vector<std::string> path, cycle;
    auto visit = [&](auto& self, const std::string& node) -> bool {
        mark[node] = Mark::Open;
        path.push_back(node);
        if (const auto it = graph.find(node); it != graph.end())
            for (const auto& next : it->second) {
                if (mark[next] == Mark::Open) {
                    cycle.assign(std::find(path.begin(), path.end(), next), path.end());
                    cycle.push_back(next);
                    return true;
                }
                if (mark[next] == Mark::None && self(self, next)) return true;
            }
        path.pop_back();
        mark[node] = Mark::Done;
        return false;
    };
    for (const auto& [node, edges] : graph)
        if (mark[node] == Mark::None && visit(visit, node)) return cycle;
    return {};
}

std::string joined(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : between) + s;
    return out;
}

std::map<std::string, std::set<std::string>> room_graph() {
    std::map<std::string, std::set<std::string>> rooms;
    for (const auto& [file, includes] : include_graph()) {
        auto& out = rooms[room_of(file)];
        for (const auto& target : includes)
            if (room_of(target) != room_of(file)) out.insert(room_of(target));
    }
    return rooms;
}

TEST(Layout, NoFileIncludesItselfRoundACycle) {
    const auto cycle = find_cycle(include_graph());
    EXPECT_TRUE(cycle.empty()) << joined(cycle, " -> ");
}

TEST(Layout, NoRoomReachesARoomThatReachesItBack) {
    const auto cycle = find_cycle(room_graph());
    EXPECT_TRUE(cycle.empty()) << joined(cycle, " -> ");
}

// The table under "Targets and arrows": | `pc/ROOM` | `target`, ... | `a`, `b` ... | per room,
// each cell's names in backquotes.
struct TableRow {
    std::set<std::string> targets, reaches;
};

std::map<std::string, TableRow> architecture_table() {
    const std::string doc = read(kSource / "docs" / "architecture.md");
    const auto start = doc.find("### Targets and arrows");
    if (start == std::string::npos) {
        ADD_FAILURE() << "docs/architecture.md has no \"### Targets and arrows\" table";
        return {};
    }
    static const std::regex kRow(R"(^\| `pc/([a-z_]+)` \|([^|]*)\|([^|]*)\|)");
    static const std::regex kName("`([a-z_0-9]+)`");
    const auto names = [](const std::string& cell) {
        std::set<std::string> out;
        for (std::sregex_iterator it(cell.begin(), cell.end(), kName), end; it != end; ++it) out.insert((*it)[1]);
        return out;
    };
    std::map<std::string, TableRow> table;
    std::istringstream text(doc.substr(start));
    std::string line;
    std::getline(text, line);
    for (; std::getline(text, line) && !line.starts_with("#");) {
        std::smatch m;
        if (!std::regex_search(line, m, kRow)) continue;
        table[m[1]] = {names(m[2]), names(m[3])};
    }
    return table;
}

TEST(Layout, TheArchitectureTableHasEveryRoomAndItsArrows) {
    const auto table = architecture_table();
    for (const auto& [room, reaches] : room_graph()) {
        const auto row = table.find(room);
        if (row == table.end()) {
            ADD_FAILURE() << "pc/" << room << " has no row";
            continue;
        }
        const std::vector<std::string> in_files(reaches.begin(), reaches.end());
        const std::vector<std::string> in_table(row->second.reaches.begin(), row->second.reaches.end());
        EXPECT_EQ(in_table, in_files) << "pc/" << room << ": the table says " << joined(in_table, ", ")
                                      << "; its files include " << joined(in_files, ", ");
    }
}

// Each room's targets in the table are the libraries and executables its CMakeLists.txt makes.
TEST(Layout, TheArchitectureTableNamesEachRoomsTargets) {
    static const std::regex kTarget(R"(^\s*(?:add_library|add_executable|add_embedded_library)\(([A-Za-z_0-9]+))");
    const auto table = architecture_table();
    for (const auto& entry : fs::directory_iterator(kSource / "pc")) {
        const fs::path lists = entry.path() / "CMakeLists.txt";
        if (!entry.is_directory() || !fs::exists(lists)) continue;
        const std::string room = entry.path().filename().string();
        std::set<std::string> made;
        std::istringstream text(read(lists));
        for (std::string line; std::getline(text, line);) {
            std::smatch m;
            if (std::regex_search(line, m, kTarget)) made.insert(m[1]);
        }
        const auto row = table.find(room);
        if (row == table.end()) {
            ADD_FAILURE() << "pc/" << room << " has no row";
            continue;
        }
        const std::vector<std::string> in_cmake(made.begin(), made.end());
        const std::vector<std::string> in_table(row->second.targets.begin(), row->second.targets.end());
        EXPECT_EQ(in_table, in_cmake) << "pc/" << room << ": the table names " << joined(in_table, ", ")
                                      << "; its CMakeLists.txt makes " << joined(in_cmake, ", ");
    }
}

// The README's table of folders names every room (a row may name several).
TEST(Layout, TheReadmesTableOfFoldersHasEveryRoom) {
    const std::string readme = read(kSource / "README.md");
    const auto start = readme.find("| Folder | Room |");
    ASSERT_NE(start, std::string::npos) << "README.md has no table of folders";
    const std::string table = readme.substr(start, readme.find("\n\n", start) - start);
    for (const auto& entry : fs::directory_iterator(kSource / "pc")) {
        if (!fs::exists(entry.path() / "CMakeLists.txt")) continue;
        const std::string room = "`pc/" + entry.path().filename().string() + "`";
        EXPECT_NE(table.find(room), std::string::npos) << room << " is not in the README's table of folders";
    }
}

// Everything but the machine room reaches the machine through machine/interface.hpp; the
// header of how it is made is included by the files listed here and no others, so that changing
// the machine's inside rebuilds those alone. A file added here must be a source file (a header
// that included it would take it to everything that includes that header) with its reason.
TEST(Layout, OnlyTheMachineRoomIncludesHowTheMachineIsMade) {
    const std::set<std::string> allowed = {
        "pc/machine/machine.cpp",  // the machine itself
    };
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const fs::path made = fs::weakly_canonical(kSource / "pc" / "machine" / "machine.hpp");
    std::set<std::string> found;
    for (const char* top : {"pc", "tests", "bench", "fuzz"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / top)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp" && ext != ".inc")) continue;
            std::istringstream text(read(entry.path()));
            for (std::string line; std::getline(text, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, kInclude)) continue;
                const std::string target = m[1];
                for (const fs::path& candidate : {entry.path().parent_path() / target, kSource / "pc" / target})
                    if (fs::exists(candidate) && fs::weakly_canonical(candidate) == made)
                        found.insert(fs::relative(entry.path(), kSource).generic_string());
            }
        }
    }
    const std::vector<std::string> in_files(found.begin(), found.end());
    const std::vector<std::string> listed(allowed.begin(), allowed.end());
    EXPECT_EQ(in_files, listed) << "machine/machine.hpp is included by " << joined(in_files, ", ")
                                << "; use machine/interface.hpp, or add the file to the list with its reason";
}

}  // namespace
