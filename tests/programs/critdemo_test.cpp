#include <gtest/gtest.h>
#include <iostream>
#include "support/harness.hpp"
using namespace pc;
using namespace pc::test;
TEST(Scratch, A) {
    pc::test::Setup s;
    s.config.trace = true;
    s.config.printer_port = true;
    s.script = "printer offline\nat poll: key r\nat poll: key 5\nat poll: printer ready, key r\nafter 5 printed: ctrl-c\n";
    pc::test::Run run = run_program("CRITDEMO", s);
    std::cout << describe(run.outcome) << "\n" << run.screen_text() << "\npaper=" << run.paper() << "\n";
    auto t = run.machine->trace().lines();
    for (size_t i = 0; i < t.size() && i < 120; ++i) std::cout << t[i] << "\n";
    for (auto& n : run.machine->trace().notes()) std::cout << "NOTE " << n << "\n";
    std::cout << "hw " << run.machine->stack_high_water().value_or(0) << "\n";
}
