// A host directory as a drive, both ways of resolving paths (openat2, and the walk used where
// the kernel has none): links that lead out are neither listed nor followed, a read-only drive
// changes nothing, and nothing outside the directory is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "hostfs/host_directory.hpp"

namespace pc {
namespace {

namespace fs = std::filesystem;

class HostDirectoryTest : public ::testing::TestWithParam<HostDirectory::Resolution> {
protected:
    void SetUp() override {
        place_ = fs::temp_directory_path() / ("hostdir-" + std::to_string(getpid()));
        fs::remove_all(place_);
        fs::create_directories(place_ / "c" / "sub");
        fs::create_directories(place_ / "sentinel");
        std::ofstream(place_ / "c" / "a.txt") << "abc";
        std::ofstream(place_ / "sentinel" / "s.txt") << "secret";
        fs::create_symlink("../sentinel", place_ / "c" / "out");
        fs::create_symlink("../sentinel/s.txt", place_ / "c" / "leak");
        fs::create_symlink("../sentinel/new.txt", place_ / "c" / "make");
        fs::create_symlink("sub", place_ / "c" / "in");
    }
    void TearDown() override { fs::remove_all(place_); }
    std::vector<std::string> names(HostDirectory& d, const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : d.list(dir).value) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path place_;
};

TEST_P(HostDirectoryTest, NothingOutsideIsReachable) {
    HostDirectory c(place_ / "c", {}, GetParam());
    const bool kernel = GetParam() == HostDirectory::Resolution::Kernel;
    // A link that stays inside is a directory with openat2; the walk follows no link at all.
    const std::vector<std::string> inside = {"a.txt", "in", "sub"}, no_links = {"a.txt", "sub"};
    EXPECT_EQ(names(c, ""), kernel ? inside : no_links);
    EXPECT_FALSE(c.open("leak", {}).ok());
    EXPECT_FALSE(c.open("out/s.txt", {}).ok());
    EXPECT_FALSE(c.list("out").ok());
    EXPECT_FALSE(c.stat("leak").ok());
    Volume::OpenMode create;
    create.write = create.create = create.truncate = true;
    EXPECT_EQ(c.open("make", create).error, VolumeError::Denied);
    EXPECT_NE(c.rename("a.txt", "out/a.txt"), VolumeError::None);
    EXPECT_FALSE(fs::exists(place_ / "sentinel" / "new.txt"));
    EXPECT_FALSE(fs::exists(place_ / "sentinel" / "a.txt"));
    const auto a = c.open("a.txt", {});
    ASSERT_TRUE(a.ok());
    std::uint8_t buf[8] = {};
    EXPECT_EQ(a.value->read(0, buf), 3);
}

TEST_P(HostDirectoryTest, AReadOnlyDriveChangesNothing) {
    HostDirectory c(place_ / "c", {.read_only = true}, GetParam());
    Volume::OpenMode write;
    write.write = true;
    EXPECT_EQ(c.open("a.txt", write).error, VolumeError::Denied);
    EXPECT_EQ(c.remove("a.txt"), VolumeError::Denied);
    EXPECT_EQ(c.make_directory("new"), VolumeError::Denied);
    EXPECT_EQ(c.remove_directory("sub"), VolumeError::Denied);
    EXPECT_EQ(c.rename("a.txt", "b.txt"), VolumeError::Denied);
    EXPECT_EQ(c.set_read_only("a.txt", true), VolumeError::Denied);
    EXPECT_TRUE(c.open("a.txt", {}).ok());
    EXPECT_TRUE(fs::exists(place_ / "c" / "a.txt"));
    EXPECT_TRUE(fs::exists(place_ / "c" / "sub"));
}

// Without its dot files a drive neither lists nor reaches them, through a link either: a link's
// target is never emptied or made; let in, they are there.
TEST_P(HostDirectoryTest, DotFilesAreOffTheDriveUnlessLetIn) {
    const fs::path c = place_ / "c";
    fs::create_directories(c / ".ssh");
    std::ofstream(c / ".ssh" / "keys") << "KEY";
    std::ofstream(c / ".rc") << "rc";
    fs::create_symlink(".ssh/keys", c / "K");
    fs::create_symlink(".ssh/new", c / "N");  // to a dot file that is not there yet
    fs::create_symlink(".ssh", c / "D");
    HostDirectory hidden(c, {}, GetParam());
    const bool kernel = GetParam() == HostDirectory::Resolution::Kernel;
    EXPECT_EQ(names(hidden, ""),
              kernel ? (std::vector<std::string>{"a.txt", "in", "sub"}) : (std::vector<std::string>{"a.txt", "sub"}));
    Volume::OpenMode create;
    create.write = create.create = create.truncate = true;
    for (const char* path : {".rc", ".ssh/keys", "K", "N", "D/keys", "D/made", ".ssh/made", ".new"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(hidden.open(path, {}).ok());
        EXPECT_FALSE(hidden.open(path, create).ok());
        EXPECT_FALSE(hidden.stat(path).ok());
        EXPECT_NE(hidden.set_read_only(path, true), VolumeError::None);
    }
    EXPECT_FALSE(hidden.list(".ssh").ok());
    EXPECT_FALSE(hidden.list("D").ok());
    EXPECT_NE(hidden.remove(".rc"), VolumeError::None);
    EXPECT_NE(hidden.rename(".rc", "rc"), VolumeError::None);
    EXPECT_NE(hidden.rename("a.txt", ".ssh/a.txt"), VolumeError::None);
    EXPECT_NE(hidden.make_directory(".made"), VolumeError::None);
    EXPECT_NE(hidden.remove_directory(".ssh"), VolumeError::None);
    auto content = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    EXPECT_EQ(content(c / ".ssh" / "keys"), "KEY");
    EXPECT_EQ(content(c / ".rc"), "rc");
    EXPECT_EQ(fs::status(c / ".ssh" / "keys").permissions(), fs::status(c / ".rc").permissions());
    for (const char* made : {".ssh/new", ".ssh/made", ".new", ".made", "rc", ".ssh/a.txt"})
        EXPECT_FALSE(fs::exists(c / made)) << made;

    HostDirectory shown(c, {.dot_files = true}, GetParam());
    EXPECT_TRUE(shown.open(".rc", {}).ok());
    EXPECT_TRUE(shown.list(".ssh").ok());
    if (kernel) {
        EXPECT_TRUE(shown.open("K", {}).ok());
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, HostDirectoryTest,
                         ::testing::Values(HostDirectory::Resolution::Kernel, HostDirectory::Resolution::Walk));

}  // namespace
}  // namespace pc
