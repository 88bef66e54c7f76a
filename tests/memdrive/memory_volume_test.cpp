// The drive kept in memory on its own: what it holds stays within its limits whatever a program
// or the page asks, a file removed while open stays readable through its handle, trees move
// whole, and names that are no names are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memdrive/memory_volume.hpp"

namespace pc {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string read_all(VolumeFile& f) {
    std::vector<std::uint8_t> buf(f.size());
    const auto n = f.read(0, buf);
    return {buf.begin(), buf.begin() + n};
}

std::vector<std::string> names(MemoryVolume& v, const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : v.list(dir).value) out.push_back(e.name + (e.directory ? "/" : ""));
    return out;
}

TEST(MemoryVolume, KeepsFilesAndDirectoriesAsAVolume) {
    MemoryVolume v;
    ASSERT_EQ(v.put("README.TXT", bytes("hello")), VolumeError::None);
    ASSERT_EQ(v.put("data/in/NUMBERS.DAT", bytes("123")), VolumeError::None);  // directories on the way made
    EXPECT_EQ(names(v, ""), (std::vector<std::string>{"README.TXT", "data/"}));
    EXPECT_EQ(names(v, "data"), (std::vector<std::string>{"in/"}));
    EXPECT_EQ(v.stat("data/in/NUMBERS.DAT").value.size, 3u);
    EXPECT_EQ(v.list("README.TXT").error, VolumeError::NotDirectory);
    EXPECT_EQ(v.list("nowhere").error, VolumeError::NotFound);

    auto made = v.open("OUT.TXT", {.read = true, .write = true, .create = true});
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value->write(0, bytes("abc")), 3);
    EXPECT_EQ(made.value->write(5, bytes("Z")), 1);  // past the end: the gap is zeros
    EXPECT_EQ(read_all(*made.value), std::string("abc\0\0Z", 6));
    EXPECT_TRUE(made.value->set_stamp({0x5A21, 0x6000}));
    EXPECT_EQ(v.stat("OUT.TXT").value.stamp, (DosStamp{0x5A21, 0x6000}));
    EXPECT_EQ(v.open("OUT.TXT", {.create = true, .exclusive = true}).error, VolumeError::Exists);
    EXPECT_EQ(*v.contents("OUT.TXT"), bytes(std::string("abc\0\0Z", 6)));

    // Read-only: no opening for writing, no putting over it.
    ASSERT_EQ(v.set_read_only("README.TXT", true), VolumeError::None);
    EXPECT_EQ(v.open("README.TXT", {.write = true}).error, VolumeError::Denied);
    EXPECT_EQ(v.put("README.TXT", bytes("x")), VolumeError::Denied);
    EXPECT_TRUE(v.open("README.TXT", {}).ok());

    EXPECT_EQ(v.remove_directory("data"), VolumeError::NotEmpty);
    EXPECT_EQ(v.remove("data"), VolumeError::Denied);
    EXPECT_EQ(v.make_directory("README.TXT/sub"), VolumeError::NotDirectory);
    EXPECT_EQ(v.make_directory("data"), VolumeError::Exists);
}

TEST(MemoryVolume, RefusesWhatIsNoName) {
    MemoryVolume v;
    ASSERT_EQ(v.put("A.TXT", bytes("a")), VolumeError::None);
    const std::vector<std::string> bad_names = {"",
                                                ".",
                                                "..",
                                                "../A.TXT",
                                                "x//y",
                                                "/abs",
                                                "dir/",
                                                std::string("nul\0x", 5),
                                                std::string(256, 'n'),
                                                "A.TXT/inner",
                                                ".hidden",
                                                "dir/.git"};
    for (const std::string& bad : bad_names) {
        SCOPED_TRACE(bad);
        EXPECT_NE(v.put(bad, bytes("x")), VolumeError::None);
        EXPECT_FALSE(v.open(bad, {.write = true, .create = true}).ok());
        EXPECT_NE(v.make_directory(bad), VolumeError::None);
    }
    EXPECT_EQ(v.files().size(), 1u);
}

TEST(MemoryVolume, StaysWithinItsLimits) {
    MemoryVolume v({.bytes = 100, .entries = 4});
    ASSERT_EQ(v.put("A", std::vector<std::uint8_t>(60)), VolumeError::None);
    EXPECT_EQ(v.put("B", std::vector<std::uint8_t>(41)), VolumeError::NoSpace);
    EXPECT_EQ(v.put("B", std::vector<std::uint8_t>(40)), VolumeError::None);
    EXPECT_EQ(v.used_bytes(), 100u);
    EXPECT_EQ(v.space().free_bytes, 0u);
    // Written over, a file may take what it held.
    EXPECT_EQ(v.put("A", std::vector<std::uint8_t>(60, 1)), VolumeError::None);

    // A write that does not fit writes what does, as on a full disk; a resize past it fails.
    ASSERT_EQ(v.put("A", std::vector<std::uint8_t>(50)), VolumeError::None);
    auto b = v.open("B", {.read = true, .write = true});
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value->write(40, std::vector<std::uint8_t>(20)), 10);
    EXPECT_FALSE(b.value->resize(51));
    EXPECT_TRUE(b.value->resize(10));
    EXPECT_EQ(v.used_bytes(), 60u);
    EXPECT_EQ(b.value->write(1000, bytes("far")), 0) << "far past the end is past the limit";

    // Entries: files and directories together.
    ASSERT_EQ(v.make_directory("D"), VolumeError::None);
    ASSERT_TRUE(v.open("C", {.write = true, .create = true}).ok());
    EXPECT_EQ(v.open("E", {.write = true, .create = true}).error, VolumeError::NoSpace);
    EXPECT_EQ(v.make_directory("F"), VolumeError::NoSpace);
    EXPECT_EQ(v.put("D/G", bytes("g")), VolumeError::NoSpace);
}

TEST(MemoryVolume, AFileRemovedWhileOpenLivesOnInItsHandle) {
    MemoryVolume v({.bytes = 10, .entries = 8});
    ASSERT_EQ(v.put("KEEP", bytes("12345678")), VolumeError::None);
    auto held = v.open("KEEP", {.read = true, .write = true});
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(v.remove("KEEP"), VolumeError::None);
    EXPECT_EQ(v.stat("KEEP").error, VolumeError::NotFound);
    EXPECT_EQ(read_all(*held.value), "12345678");
    // Its bytes still count until the handle goes.
    EXPECT_EQ(v.put("NEW", bytes("abc")), VolumeError::NoSpace);
    held.value.reset();
    EXPECT_EQ(v.put("NEW", bytes("abc")), VolumeError::None);
    EXPECT_EQ(v.used_bytes(), 3u);
}

TEST(MemoryVolume, RenamesMoveWholeTreesAndNeverOverwrite) {
    MemoryVolume v;
    ASSERT_EQ(v.put("src/a/ONE", bytes("1")), VolumeError::None);
    ASSERT_EQ(v.put("src/TWO", bytes("2")), VolumeError::None);
    ASSERT_EQ(v.put("srcx", bytes("x")), VolumeError::None);  // sorts between "src" and "src/..."
    ASSERT_EQ(v.make_directory("dst"), VolumeError::None);
    EXPECT_EQ(v.rename("src", "src/a/in"), VolumeError::Denied);
    EXPECT_EQ(v.rename("src", "srcx"), VolumeError::Exists);
    EXPECT_EQ(v.rename("src", "nowhere/src"), VolumeError::NotFound);
    ASSERT_EQ(v.rename("src", "dst/moved"), VolumeError::None);
    std::vector<std::string> paths;
    for (const auto& f : v.files()) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"dst/moved/TWO", "dst/moved/a/ONE", "srcx"}));
    // Every change shows in the token DOS keeps listings by.
    const auto before = v.change_token("");
    ASSERT_EQ(v.rename("srcx", "SRCY"), VolumeError::None);
    EXPECT_NE(v.change_token(""), before);
}

}  // namespace
}  // namespace pc
