// The made-up FAT volume read back through its sectors only, as CHKDSK reads a disk: the boot
// sector's BPB, the FAT's chains and the directories' entries must give back the tree, each
// file's bytes in its clusters and nothing else allocated; the walk's and the volume's bounds
// leave entries out without breaking any of that.
#include "fatview/fat_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pc::fatview {
namespace {

Name name_of(const std::string& text) {
    Name n;
    n.fill(' ');
    const auto dot = text.find('.');
    std::copy_n(text.begin(), std::min<std::size_t>(dot == std::string::npos ? text.size() : dot, 8), n.begin());
    if (dot != std::string::npos)
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, text.end(), n.begin() + 8);
    return n;
}

// A tree in memory; a file's byte at offset i is (i * 31 + the key's length) & 0xFF.
class Tree : public Source {
public:
    void file(const std::string& dir, const std::string& name, std::uint32_t size) {
        dirs_[dir].push_back({name_of(name), 0x20, size, 0, 0, key(dir, name)});
    }
    void directory(const std::string& dir, const std::string& name) {
        dirs_[dir].push_back({name_of(name), kDirectory, 0, 0, 0, key(dir, name)});
        dirs_[key(dir, name)];
    }
    std::vector<Item> list(const std::string& dir) override { return dirs_[dir]; }
    std::int64_t read(const std::string& file, std::uint64_t offset, std::span<std::uint8_t> into) override {
        if (failing) return -1;
        for (std::size_t i = 0; i < into.size(); ++i) into[i] = byte(file, offset + i);
        return static_cast<std::int64_t>(into.size());
    }
    static std::uint8_t byte(const std::string& file, std::uint64_t at) {
        return static_cast<std::uint8_t>(at * 31 + file.size());
    }
    bool failing = false;

private:
    static std::string key(const std::string& dir, const std::string& name) {
        return dir.empty() ? name : dir + "/" + name;
    }
    std::map<std::string, std::vector<Item>> dirs_;
};

// "F12.X": a name with a number in it.
std::string numbered(char first, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%d.X", first, n);
    return text;
}

std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Reads the volume as a disk: checks every chain and file, returns the entries found by path.
struct Reader {
    Reader(Tree& t, const Layout& l) : tree(t), layout(l) {}
    Tree& tree;
    const Layout& layout;
    std::vector<std::uint8_t> fat;
    std::uint16_t spc = 0, reserved = 0, root_entries = 0, fat_sectors = 0;
    std::uint32_t total = 0, clusters = 0;
    bool fat16 = false;
    std::set<std::uint32_t> used;
    std::map<std::string, std::uint32_t> sizes;  // files found, by path

    std::vector<std::uint8_t> sector(std::uint32_t n) {
        std::vector<std::uint8_t> s(kSectorSize);
        EXPECT_EQ(layout.read(tree, n, std::span<std::uint8_t, kSectorSize>(s.data(), kSectorSize)), SectorRead::Ok)
            << n;
        return s;
    }
    std::uint32_t first_data() const { return reserved + 2u * fat_sectors + root_entries * 32u / kSectorSize; }
    std::uint32_t next(std::uint32_t c) const {
        if (fat16) return word(&fat[c * 2]);
        const std::uint16_t w = word(&fat[c * 3 / 2]);
        return c % 2 ? w >> 4 : w & 0xFFF;
    }
    // The chain from `first`: its clusters, each marked used once.
    std::vector<std::uint32_t> chain(std::uint32_t first) {
        std::vector<std::uint32_t> out;
        if (first == 0) return out;  // an empty file has no cluster
        const std::uint32_t end = fat16 ? 0xFFF8 : 0xFF8;
        for (std::uint32_t c = first; c < end; c = next(c)) {
            EXPECT_GE(c, 2u);
            EXPECT_LE(c, clusters + 1);
            EXPECT_TRUE(used.insert(c).second) << "cluster " << c << " in two chains";
            out.push_back(c);
            if (c < 2 || c > clusters + 1 || out.size() > clusters) break;
        }
        return out;
    }
    std::vector<std::uint8_t> cluster_bytes(const std::vector<std::uint32_t>& chain) {
        std::vector<std::uint8_t> out;
        for (const std::uint32_t c : chain)
            for (std::uint32_t s = 0; s < spc; ++s) {
                const auto b = sector(first_data() + (c - 2) * spc + s);
                out.insert(out.end(), b.begin(), b.end());
            }
        return out;
    }
    void directory(const std::vector<std::uint8_t>& bytes, const std::string& path, std::uint32_t self,
                   std::uint32_t parent) {
        for (std::size_t at = 0; at + 32 <= bytes.size() && bytes[at] != 0; at += 32) {
            const std::uint8_t* e = &bytes[at];
            if (e[0] == 0xE5) continue;
            std::string n(reinterpret_cast<const char*>(e), 11);
            const std::uint32_t first = word(e + 26), size = word(e + 28) | (word(e + 30) << 16);
            if (n == ".          ") {
                EXPECT_EQ(first, self) << path;
                continue;
            }
            if (n == "..         ") {
                EXPECT_EQ(first, parent) << path;
                continue;
            }
            auto trim = [](std::string t) {
                while (!t.empty() && t.back() == ' ') t.pop_back();
                return t;
            };
            const std::string ext = trim(n.substr(8));
            const std::string base = trim(n.substr(0, 8)) + (ext.empty() ? "" : "." + ext);
            const std::string child = path.empty() ? base : path + "/" + base;
            const std::vector<std::uint32_t> c = chain(first);
            if (e[11] & kDirectory) {
                ASSERT_FALSE(c.empty()) << child;
                directory(cluster_bytes(c), child, first, self);
                continue;
            }
            sizes[child] = size;
            EXPECT_EQ(c.size(), (size + spc * 512u - 1) / (spc * 512u)) << child;
            const auto data = cluster_bytes(c);
            for (std::uint32_t i = 0; i < size; i += 509)
                ASSERT_EQ(data[i], Tree::byte(child, i)) << child << " at " << i;
            EXPECT_TRUE(std::all_of(data.begin() + size, data.end(), [](std::uint8_t b) { return b == 0; })) << child;
        }
    }
    void read_all() {
        const auto boot = sector(0);
        ASSERT_EQ(word(&boot[11]), kSectorSize);
        ASSERT_EQ(word(&boot[0x1FE]), 0xAA55);
        spc = boot[13];
        reserved = word(&boot[14]);
        root_entries = word(&boot[17]);
        fat_sectors = word(&boot[22]);
        total = word(&boot[19]) ? word(&boot[19]) : word(&boot[32]) | (word(&boot[34]) << 16);
        const Geometry& g = layout.geometry();
        EXPECT_EQ(total, g.total_sectors);
        clusters = (total - first_data()) / spc;
        EXPECT_EQ(clusters, g.clusters);
        fat16 = clusters > 4084;
        EXPECT_EQ(fat16, g.fat16);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[0x36]), 5), fat16 ? "FAT16" : "FAT12");
        for (std::uint32_t s = 0; s < fat_sectors; ++s) {
            const auto b = sector(reserved + s);
            EXPECT_EQ(b, sector(reserved + fat_sectors + s)) << "the two FATs differ at " << s;
            fat.insert(fat.end(), b.begin(), b.end());
        }
        EXPECT_EQ(fat[0], g.media);
        std::vector<std::uint8_t> root;
        for (std::uint32_t s = 0; s < root_entries * 32u / kSectorSize; ++s) {
            const auto b = sector(reserved + 2u * fat_sectors + s);
            root.insert(root.end(), b.begin(), b.end());
        }
        directory(root, "", 0, 0);
        // Nothing allocated that no chain holds, and the free count is what is left.
        std::uint32_t allocated = 0;
        for (std::uint32_t c = 2; c < clusters + 2; ++c)
            if (next(c) != 0) {
                ++allocated;
                EXPECT_TRUE(used.contains(c)) << "lost cluster " << c;
            }
        EXPECT_EQ(clusters - allocated, g.free_clusters);
    }
};

TEST(FatView, ReadsBackAsTheTreeAtEveryGeometry) {
    struct Case {
        const char* what;
        Limits limits;
        bool fat16;
    };
    Limits small;
    small.free_bytes = 1 << 20;
    Limits dos3;
    dos3.free_bytes = 100u << 20;
    Limits dos2 = dos3;
    dos2.free_bytes = std::uint64_t{1} << 30;
    dos2.fat16 = false;
    Limits dos4 = dos2;
    dos4.fat16 = true;
    dos4.most_sectors = 0xFFFFFFFF;
    const Case cases[] = {{"1 MB free", small, false},
                          {"100 MB free, DOS 3", dos3, true},
                          {"1 GB free, DOS 2: FAT12 within 65535 sectors", dos2, false},
                          {"1 GB free, DOS 4", dos4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        tree.file("", "A.TXT", 13);
        tree.file("", "EMPTY.DAT", 0);
        tree.file("", "BIG.BIN", 70000);
        tree.directory("", "SUB");
        tree.directory("SUB", "DEEP");
        tree.file("SUB", "B.TXT", 1024);
        tree.file("SUB/DEEP", "C.TXT", 5000);
        for (int i = 0; i < 40; ++i) tree.file("SUB", numbered('F', i), static_cast<std::uint32_t>(i * 100));
        const Layout layout = Layout::build(tree, c.limits);
        EXPECT_EQ(layout.geometry().fat16, c.fat16);
        EXPECT_LE(layout.geometry().total_sectors, c.limits.most_sectors);
        EXPECT_EQ(layout.left_out(), 0u);
        Reader reader(tree, layout);
        reader.read_all();
        EXPECT_EQ(reader.sizes.size(), 45u);
        EXPECT_EQ(reader.sizes["SUB/DEEP/C.TXT"], 5000u);
        EXPECT_EQ(layout.first_cluster("SUB", name_of("B.TXT")) != 0, true);
        std::vector<std::uint8_t> s(kSectorSize);
        EXPECT_EQ(layout.read(tree, layout.geometry().total_sectors,
                              std::span<std::uint8_t, kSectorSize>(s.data(), kSectorSize)),
                  SectorRead::OutOfRange);
    }
}

// More than the walk, the root or the volume holds: as much as fits, still a sound volume.
TEST(FatView, LeavesOutWhatDoesNotFit) {
    Tree tree;
    tree.directory("", "MANY");
    for (int i = 0; i < 600; ++i) tree.file("", numbered('R', i), 1);  // past the root's 512
    for (int i = 0; i < 20000; ++i) tree.file("MANY", numbered('M', i), 0);  // past the walk's bound
    Limits limits;
    limits.fat16 = false;  // DOS 2: at most 65535 sectors of FAT12
    const Layout many = Layout::build(tree, limits);
    EXPECT_EQ(many.shown(), limits.most_entries);
    EXPECT_EQ(many.shown() + many.left_out(), 20601u);
    Reader(tree, many).read_all();

    Tree huge;
    huge.file("", "SMALL.TXT", 100);
    huge.file("", "HUGE.BIN", 0xFFFFFFFF);  // larger than any DOS 2 volume
    huge.file("", "AFTER.TXT", 100);
    const Layout fitted = Layout::build(huge, limits);
    EXPECT_EQ(fitted.left_out(), 1u);
    EXPECT_EQ(fitted.first_cluster("", name_of("HUGE.BIN")), 0);
    EXPECT_NE(fitted.first_cluster("", name_of("AFTER.TXT")), 0);
    EXPECT_LE(fitted.geometry().total_sectors, 0xFFFFu);
    Reader reader(huge, fitted);
    reader.read_all();
    EXPECT_EQ(reader.sizes.size(), 2u);  // the one left out is a deleted entry
}

TEST(FatView, AFileTheSourceCannotReadFailsItsSectors) {
    Tree tree;
    tree.file("", "A.TXT", 600);
    Limits limits;
    limits.free_bytes = 4096;
    const Layout layout = Layout::build(tree, limits);
    tree.failing = true;
    std::vector<std::uint8_t> s(kSectorSize);
    const auto at = std::span<std::uint8_t, kSectorSize>(s.data(), kSectorSize);
    EXPECT_EQ(layout.read(tree, layout.geometry().first_data_sector(), at), SectorRead::Failed);
    EXPECT_EQ(layout.read(tree, 0, at), SectorRead::Ok);  // the rest is not the file's
}

}  // namespace
}  // namespace pc::fatview
