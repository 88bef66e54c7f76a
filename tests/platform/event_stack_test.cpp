// The machine's event sources as a stack: the machine tells the one on top, a layer passes on to
// the one that was on top when it came, and layers go in the order opposite to the one they came
// in. A layer that leaves from under another, or a machine that goes with a layer still on it,
// ends dosrun on the spot with the fault named.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/forwarding_source.hpp"
#include "machine/interface.hpp"
#include "support/harness.hpp"

namespace {

using pc::EventSource;
using pc::EventStack;

// Writes down which source heard each tick.
struct Ear final : EventSource {
    explicit Ear(std::vector<const EventSource*>& heard) : heard_(heard) {}
    void on_tick() override { heard_.push_back(this); }
    std::vector<const EventSource*>& heard_;
};

struct Layer final : pc::ForwardingSource {
    Layer(pc::Machine& m, std::vector<const EventSource*>& heard) : ForwardingSource(m), heard_(heard) {}
    void on_tick() override {
        heard_.push_back(this);
        ForwardingSource::on_tick();
    }
    std::vector<const EventSource*>& heard_;
};

TEST(EventStack, TheTopHearsFirstAndEachLayerPassesToTheOneBeneathUntilItGoes) {
    auto m = pc::test::load_program("GREET");
    std::vector<const EventSource*> heard;
    Ear bottom(heard);
    EventStack::Layer bottom_layer = m->events().push(bottom);
    {
        Layer outer(*m, heard);
        EXPECT_EQ(m->event_source(), &outer);
        EXPECT_EQ(outer.inner(), &bottom);
        m->event_source()->on_tick();
        EXPECT_EQ(heard, (std::vector<const EventSource*>{&outer, &bottom}));
        EventStack::Layer moved = std::move(bottom_layer);  // a layer moved keeps its place
        EXPECT_FALSE(bottom_layer);  // NOLINT(bugprone-use-after-move): what a move leaves is the test
        EXPECT_EQ(m->events().size(), 2u);
        bottom_layer = std::move(moved);
    }
    EXPECT_EQ(m->event_source(), &bottom) << "the layer went with its source";
    bottom_layer.leave();
    EXPECT_EQ(m->event_source(), nullptr);
    EXPECT_EQ(m->events().size(), 0u);
}

TEST(EventStackDeathTest, LayersThatGoOutOfOrderEndDosrunWithTheFaultNamed) {
    std::vector<const EventSource*> heard;
    EXPECT_DEATH(
        {
            auto m = pc::test::load_program("GREET");
            Ear a(heard);
            Ear b(heard);
            EventStack::Layer first = m->events().push(a);
            EventStack::Layer second = m->events().push(b);
            first.leave();
        },
        "internal fault: an event source left the machine's stack while another stood in front of it");
    EXPECT_DEATH(
        {
            Ear a(heard);
            EventStack::Layer layer;
            auto m = pc::test::load_program("GREET");
            layer = m->events().push(a);
            m.reset();
        },
        "internal fault: the machine is destroyed with an event source still on its stack");
}

// The debugger's monitor and the journal's tap: one of each at a time, there while held.
TEST(EventStackDeathTest, ASecondListenerOfAKindTheMachineHasOneOfEndsDosrun) {
    struct Watcher final : pc::Monitor {};
    auto m = pc::test::load_program("GREET");
    Watcher first, second;
    {
        const pc::Held<pc::Monitor> held = m->hold_monitor(first);
        EXPECT_DEATH({ const pc::Held<pc::Monitor> again = m->hold_monitor(second); },
                     "internal fault: the machine was given a second listener of a kind it has one of");
    }
    const pc::Held<pc::Monitor> now = m->hold_monitor(second);  // the first let go with its Held
}

}  // namespace
