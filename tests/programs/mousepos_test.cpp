#include <gtest/gtest.h>
#include <iostream>
#include "support/harness.hpp"
using namespace pc;
using namespace pc::test;
TEST(Scratch, B) {
    pc::test::Setup s;
    s.config.trace = true;
    s.script = "at mouse poll: mouse move 100 50\nat mouse poll: expect row 0 is \"x\"\nat mouse poll: mouse press left right\n";
    pc::test::Run run = run_program("MOUSEPOS", s);
    std::cout << describe(run.outcome) << " exit " << int(run.exit_code()) << "\n" << run.screen_text() << "\n";
    auto t = run.machine->trace().lines();
    for (size_t i = 0; i < t.size() && i < 300; ++i) std::cout << t[i] << "\n";
    for (auto& n : run.machine->trace().notes()) std::cout << "NOTE " << n << "\n";
}
