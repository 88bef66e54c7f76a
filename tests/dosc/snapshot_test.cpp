// A snapshot taken while a child program runs (no DOS call alive, as the debugger takes them)
// and gone back to: DOS's table of open files comes back with its positions and the host files
// are opened again, so the run from there writes what it wrote the first time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dos/dos.hpp"
#include "hostfs/host_directory.hpp"
#include "machine/interface.hpp"
#include "support/command.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

namespace fs = std::filesystem;

TEST(Snapshots, AChildsOpenFilesComeBack) {
    const fs::path dir = fs::temp_directory_path() / ("dosc-snapshot-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* p : {"PARENT.COM", "CHILD.COM"}) fs::copy_file(fs::path(DOSC_DIR) / p, dir / p);
    MachineConfig config;
    config.drives = {{'C', std::make_shared<HostDirectory>(dir, HostDirectory::Access{})}};
    const auto m_ptr = make_machine(config);
    Machine& m = *m_ptr;
    m.load("C:\\PARENT.COM", test::read_bytes(dir / "PARENT.COM"));

    // Into the child, at a moment no DOS call is alive.
    while (m.dos().current_psp() == m.dos().program_psp() || !m.quiescent()) {
        ASSERT_TRUE(m.run_for(1)) << "the parent ended before its child ran";
    }
    const MachineSnapshot at_child = m.snapshot();
    const Outcome first = m.run_to_end(50'000'000);
    ASSERT_EQ(first.verdict, Outcome::Verdict::Exited) << first.message;
    const std::string written = test::slurp(dir / "OUT.TXT");
    EXPECT_EQ(written, "parent before\r\nchild was here\r\nparent after\r\n");

    // What was written after the snapshot is written over on the host, so only a run that
    // writes it again gives it back.
    std::ofstream(dir / "OUT.TXT", std::ios::binary) << written.substr(0, 15) << std::string(written.size() - 15, 'x');
    m.restore(at_child);
    const Outcome again = m.run_to_end(50'000'000);
    ASSERT_EQ(again.verdict, Outcome::Verdict::Exited) << again.message;
    EXPECT_EQ(again.exit_code, first.exit_code);
    EXPECT_EQ(test::slurp(dir / "OUT.TXT"), written) << "the same bytes at the same places";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pc
