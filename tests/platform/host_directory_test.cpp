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
    HostDirectory c(place_ / "c", false, GetParam());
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
    HostDirectory c(place_ / "c", true, GetParam());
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

INSTANTIATE_TEST_SUITE_P(BothWays, HostDirectoryTest,
                         ::testing::Values(HostDirectory::Resolution::Kernel, HostDirectory::Resolution::Walk));

}  // namespace
}  // namespace pc
