// The interactive core: what a person types reaches the program whole however fast it comes, is
// written down where it was delivered, and a program that only waits for input is told apart
// from one that is busy or that a scenario still drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bios/keys.hpp"
#include "machine/interface.hpp"
#include "script/runner.hpp"
#include "session/interaction.hpp"
#include "support/harness.hpp"

namespace {

using pc::frontend::Interaction;

constexpr std::uint64_t kSecond = 300'000;  // a virtual second, a little more

std::string screen_of(const pc::Machine& m) {
    std::string out;
    const pc::TextScreen s = m.screen();
    for (int r = 0; r < pc::TextScreen::kRows; ++r) {
        std::string row;
        for (int c = 0; c < pc::TextScreen::kColumns; ++c) row += static_cast<char>(s.char_at(r, c));
        out += row.substr(0, row.find_last_not_of(' ') + 1) + '\n';
    }
    return out;
}

// STOPWARD echoes what it reads; 60 letters at once are four BIOS buffers' worth.
TEST(Interaction, TextTypedAtOnceReachesTheProgramWholeAndIsWrittenDownWhereItCame) {
    const std::string text = "thequickbrownfoxjumpsoverthelazydogpackmyboxwithfivedozenjugs";
    auto m = pc::test::load_program("STOPWARD");
    Interaction person(*m);
    std::vector<std::pair<std::uint64_t, std::string>> delivered;
    person.set_on_delivered([&](std::uint64_t at, const pc::script::Action& action) {
        delivered.emplace_back(at, pc::script::format_step(pc::script::step_at(at, action)));
    });
    person.run_for(kSecond);
    for (const char ch : text) ASSERT_TRUE(person.type(*pc::bios::key_named(std::string(1, ch))));
    for (int i = 0; i < 10 && person.keys_waiting(); ++i) person.run_for(kSecond);
    EXPECT_FALSE(person.keys_waiting());
    EXPECT_NE(screen_of(*m).find(text), std::string::npos) << screen_of(*m);
    ASSERT_GE(delivered.size(), 4u) << "given as the buffer had room, in several deliveries";
    for (std::size_t i = 1; i < delivered.size(); ++i) EXPECT_LT(delivered[i - 1].first, delivered[i].first);
    EXPECT_EQ(delivered.front().second.rfind("at instruction ", 0), 0u) << delivered.front().second;

    // The same letters handed to the machine at once overflow the BIOS's buffer: the fault the
    // core's typing keeps a person from.
    auto bare = pc::test::load_program("STOPWARD");
    bare->run_for(kSecond);
    for (const char ch : text) bare->press_key(*pc::bios::key_named(std::string(1, ch)));
    bare->run_for(10 * kSecond);
    EXPECT_EQ(screen_of(*bare).find(text), std::string::npos);
}

// Runs `tenths` tenths of a virtual second, looking at the results after each as a front end does.
void run_tenths(Interaction& person, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        person.run_for(kSecond / 10);
        person.look_at_results();
    }
}

TEST(Interaction, AProgramThatOnlyWaitsIsIdleUntilSomethingComes) {
    auto m = pc::test::load_program("STOPWARD");
    Interaction person(*m);
    run_tenths(person, 5);
    EXPECT_FALSE(person.idle()) << "it has only just started";
    run_tenths(person, 15);
    EXPECT_TRUE(person.idle());
    ASSERT_TRUE(person.type(*pc::bios::key_named("a")));
    EXPECT_FALSE(person.idle()) << "a key waits";
    run_tenths(person, 5);
    EXPECT_FALSE(person.idle()) << "the key was echoed a moment ago";
    run_tenths(person, 15);
    EXPECT_TRUE(person.idle());
}

TEST(Interaction, AScenarioWithStepsToComeKeepsTheRunBusy) {
    auto m = pc::test::load_program("STOPWARD");
    pc::script::Runner scenario(*m, pc::script::parse("at tick 200: key b\n"));
    const pc::EventStack::Layer layer = m->events().push(scenario);
    Interaction person(*m);
    run_tenths(person, 30);
    EXPECT_FALSE(person.idle());
    EXPECT_FALSE(person.exhausted()) << "a person can always give more";
}

}  // namespace
