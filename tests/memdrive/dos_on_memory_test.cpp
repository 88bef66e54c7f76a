// The C programs that exercise DOS's file calls (tests/dosc), run with the drive kept in memory
// as C:, print what they print with a host directory there: what MS-DOS gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "machine/interface.hpp"
#include "memdrive/memory_volume.hpp"
#include "support/command.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

namespace fs = std::filesystem;

std::string without_cr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

struct Ran {
    Outcome outcome;
    std::string console;
};

// The program (and those it needs) put on a fresh drive, run from it as C:\NAME to its end.
Ran run_on_memory(std::shared_ptr<MemoryVolume> drive, const std::string& program,
                  const std::vector<std::string>& also = {}) {
    for (const auto& p : also) drive->put(p, test::read_bytes(fs::path(DOSC_DIR) / p));
    const auto image = test::read_bytes(fs::path(DOSC_DIR) / program);
    drive->put(program, image);
    MachineConfig config;
    config.drives = {{'C', drive}};
    const auto m_ptr = make_machine(config);
    Machine& m = *m_ptr;
    MemorySink console;
    m.console().attach(console);
    m.load("C:\\" + program, image);
    const Outcome o = m.run_to_end(200'000'000);
    return {o, console.text()};
}

TEST(DosOnMemoryDrive, GivesWhatDosGives) {
    struct Case {
        const char* program;
        std::vector<std::string> also;
    };
    const Case cases[] = {
        {"FILES.COM", {}},
        {"DIRS.COM", {}},
        {"FIND.COM", {}},
        {"NAMES.COM", {}},
        {"ERRORS.COM", {}},
        {"DUPS.COM", {}},
        {"PARENT.COM", {"CHILD.COM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const Ran r = run_on_memory(std::make_shared<MemoryVolume>(), c.program, c.also);
        EXPECT_EQ(r.outcome.verdict, Outcome::Verdict::Exited) << r.outcome.message;
        EXPECT_EQ(r.outcome.exit_code, 0);
        std::string name = c.program;
        name.replace(name.find(".COM"), 4, ".txt");
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(without_cr(r.console), test::slurp(fs::path(EXPECTED_DIR) / name));
    }
}

// What a program writes is there for the front end to take: the bytes, under the name DOS
// made, and a full drive is a full disk to the program.
TEST(DosOnMemoryDrive, KeepsWhatProgramsWriteWithinItsLimit) {
    auto drive = std::make_shared<MemoryVolume>();
    const Ran r = run_on_memory(drive, "PARENT.COM", {"CHILD.COM"});
    ASSERT_EQ(r.outcome.verdict, Outcome::Verdict::Exited) << r.outcome.message;
    const auto out = drive->contents("OUT.TXT");
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out->begin(), out->end()), "parent before\r\nchild was here\r\nparent after\r\n");
    EXPECT_TRUE(drive->contents("KEPT.TXT")) << "DOS makes new names in upper case";

    // FILES writes a few dozen bytes: with no room for them its writes come back short.
    const auto image = test::read_bytes(fs::path(DOSC_DIR) / "FILES.COM");
    auto full = std::make_shared<MemoryVolume>(MemoryVolume::Limits{.bytes = image.size() + 4, .entries = 16});
    const Ran tight = run_on_memory(full, "FILES.COM");
    EXPECT_NE(tight.console.find("write 4"), std::string::npos) << tight.console;
    EXPECT_LE(full->used_bytes(), image.size() + 4);
}

}  // namespace
}  // namespace pc
