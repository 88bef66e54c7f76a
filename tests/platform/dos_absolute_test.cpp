// Absolute disk reads of a drive that has no sectors: a program of ours reads C: with INT 25h
// and checks the boot sector's BPB against 32h's DPB and 36h, follows a file's cluster chain
// through the FAT and compares its sectors with the file's bytes, and gets INT 26h's
// write-protect error, a bad drive's and a sector's past the end, on a host directory (a FAT12
// volume) and on a drive in memory large enough to be FAT16.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.hpp"
#include "hostfs/host_directory.hpp"
#include "machine/interface.hpp"
#include "memdrive/memory_volume.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

namespace fs = std::filesystem;

// 5000 bytes that differ from one sector to the next.
std::vector<std::uint8_t> data_bytes() {
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    return bytes;
}

std::string expected(const char* clusters) {
    return std::string(
               "boot sector: ok\r\n"
               "BPB as the DPB: yes\r\n"
               "packet form: the same boot sector\r\n"
               "36h as the DPB: yes\r\n"
               "DATA.BIN in the root: yes\r\n") +
           clusters +
           " clusters, each as the file's bytes\r\n"
           "INT 26h, flags left on the stack: error 0300\r\n"
           "INT 25h on Z: error 0201\r\n"
           "INT 25h past the end: error 0408\r\n"
           "11h gives its cluster: yes\r\n";
}

TEST(AbsoluteDisk, AHostDirectoryReadsAsAFat12Volume) {
    const fs::path dir = fs::temp_directory_path() / ("dos-absolute-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "SUB");
    const auto bytes = data_bytes();
    std::ofstream(dir / "DATA.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir / "SUB" / "A.TXT") << "in the subdirectory\r\n";
    test::Setup setup;
    setup.config.drives = {{'C', std::make_shared<HostDirectory>(dir, HostDirectory::Access{})}};
    setup.config.disk_limit = 1 << 20;  // 1 MB free: 512-byte clusters
    const test::Run run = test::run_fixture("ABSREAD.COM", setup);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.standard_output(), expected("000A"));  // 5000 bytes in 512-byte clusters
    fs::remove_all(dir);
}

TEST(AbsoluteDisk, AMemoryDriveReadsAsAFat16Volume) {
    auto volume = std::make_shared<MemoryVolume>(MemoryVolume::Limits{20u << 20, 64});
    const auto bytes = data_bytes();
    const auto file = volume->open("DATA.BIN", Volume::OpenMode{true, true, true, true, false});
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file.value->write(0, bytes), static_cast<std::int64_t>(bytes.size()));
    ASSERT_EQ(volume->make_directory("SUB"), VolumeError::None);
    test::Setup setup;
    setup.config.drives = {{'C', volume}};
    const test::Run run = test::run_fixture("ABSREAD.COM", setup);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.standard_output(), expected("0003"));  // 5000 bytes in 2 KB clusters
}

// A volume past 65535 sectors (100 MB free, DOS 5: FAT16 of 2 KB clusters) is read with the
// packet form only, as DOS 4 and later have it: the old form fails with 0207h.
TEST(AbsoluteDisk, ALargeVolumeNeedsThePacketForm) {
    auto volume = std::make_shared<MemoryVolume>(MemoryVolume::Limits{100u << 20, 64});
    const auto bytes = data_bytes();
    const auto file = volume->open("DATA.BIN", Volume::OpenMode{true, true, true, true, false});
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file.value->write(0, bytes), static_cast<std::int64_t>(bytes.size()));
    test::Setup setup;
    setup.config.drives = {{'C', volume}};
    const test::Run run = test::run_fixture("ABSREAD.COM", setup);
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_EQ(run.standard_output(), "INT 25h: error 0207\r\n");
    setup.config.dos_version = DosVersion{3, 30};  // DOS 3: a volume of 65535 sectors at most, read the old way
    const test::Run dos3 = test::run_fixture("ABSREAD.COM", setup);
    ASSERT_TRUE(dos3.exited()) << test::describe(dos3.outcome);
    std::string as_dos3 = expected("0003");  // 32 MB at most: FAT16 of 2 KB clusters
    as_dos3.replace(as_dos3.find("the same boot sector"), 20, "not before DOS 4");
    EXPECT_EQ(dos3.standard_output(), as_dos3);
}

// While a program looks at the drive by sector, a search finds only what its sectors hold: of
// 600 files in the root, the 512 the root has room for (the others have no clusters, and DOS
// 1's CHKDSK would cut such a file to nothing). Without that look, all 600.
TEST(AbsoluteDisk, ASearchFindsWhatTheSectorsShowWhileAProgramReadsThem) {
    auto volume = std::make_shared<MemoryVolume>(MemoryVolume::Limits{4u << 20, 700});
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        const auto file = volume->open(name, Volume::OpenMode{true, true, true, true, false});
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(file.value->write(0, std::vector<std::uint8_t>(10, 'x')), 10);
    }
    test::Setup setup;
    setup.config.drives = {{'C', volume}};
    for (const auto& [tail, count] : {std::pair{"", "0258\r\n"}, std::pair{"d", "0200\r\n"}}) {
        setup.tail = tail;
        const test::Run run = test::run_fixture("FCBCOUNT.COM", setup);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.standard_output(), count) << tail;
    }
}

// DOS 2 keeps a drive's current directory in its DPB, where its CHKDSK reads it to come back
// to it: the cluster (0 the root, FFFFh to be found from the text) and the text.
TEST(AbsoluteDisk, DosTwosDpbHoldsTheCurrentDirectory) {
    auto volume = std::make_shared<MemoryVolume>();
    ASSERT_EQ(volume->make_directory("SUB"), VolumeError::None);
    ASSERT_EQ(volume->make_directory("SUB/DEEP"), VolumeError::None);
    test::Setup setup;
    setup.config.drives = {{'C', volume}};
    setup.config.dos_version = DosVersion{2, 0};
    for (const auto& [tail, shown] : {std::pair{" SUB\\DEEP", "FFFF SUB\\DEEP\r\n"}, std::pair{" \\", "0000 \r\n"}}) {
        setup.tail = tail;
        const test::Run run = test::run_fixture("DPBDIR.COM", setup);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.standard_output(), shown) << tail;
    }
}

// A snapshot taken after the program asked for the drive's geometry and before its search:
// taken back, the search gives the cluster it gave the first time (the layout is worked out
// again, the drives being as they were).
TEST(AbsoluteDisk, ASearchAfterASnapshotTakenBackGivesTheSameCluster) {
    auto volume = std::make_shared<MemoryVolume>();
    const auto bytes = data_bytes();
    const auto file = volume->open("DATA.BIN", Volume::OpenMode{true, true, true, true, false});
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file.value->write(0, bytes), static_cast<std::int64_t>(bytes.size()));
    MachineConfig config;
    config.drives = {{'C', volume}};
    const auto whole = test::load_fixture("ABSREAD.COM", config);
    const Outcome once = whole->run_to_end(10'000'000);
    ASSERT_EQ(once.verdict, Outcome::Verdict::Exited) << once.message;
    ASSERT_EQ(once.exit_code, 0);
    // At the search, past the program's last INT 25h (which would work a layout out itself).
    const auto m = test::load_fixture("ABSREAD.COM", config);
    const auto search = m->label_address("check_search");
    ASSERT_TRUE(search);
    auto at = [&] {
        const auto& r = m->cpu().regs();
        return linear(r.cs(), r.ip) == *search;
    };
    while (!at() || !m->quiescent()) ASSERT_TRUE(m->run_for(1));
    const MachineSnapshot midway = m->snapshot();
    ASSERT_EQ(m->run_to_end(10'000'000).exit_code, 0);
    m->restore(midway);
    const Outcome again = m->run_to_end(10'000'000);
    ASSERT_EQ(again.verdict, Outcome::Verdict::Exited) << again.message;
    EXPECT_EQ(again.exit_code, 0) << "11h gave another cluster after the snapshot was taken back";
}

}  // namespace
}  // namespace pc
