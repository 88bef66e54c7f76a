#include "machine/events.hpp"

#include <algorithm>
#include <utility>

#include "contract/contract.hpp"

namespace pc {

EventStack::Layer::Layer(Layer&& other) noexcept
    : stack_(std::exchange(other.stack_, nullptr)), source_(std::exchange(other.source_, nullptr)) {}

EventStack::Layer& EventStack::Layer::operator=(Layer&& other) noexcept {
    if (this != &other) {
        leave();
        stack_ = std::exchange(other.stack_, nullptr);
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

void EventStack::Layer::leave() {
    if (!source_) return;
    stack_->pop(*source_);
    stack_ = nullptr;
    source_ = nullptr;
}

EventStack::~EventStack() {
    DOSPC_EXPECT(sources_.empty(), "the machine is destroyed with an event source still on its stack");
}

EventStack::Layer EventStack::push(EventSource& source) {
    DOSPC_EXPECT(std::find(sources_.begin(), sources_.end(), &source) == sources_.end(),
                 "an event source was put on the machine's stack while it was on it already");
    sources_.push_back(&source);
    top_ = &source;
    return Layer(*this, source);
}

void EventStack::pop(const EventSource& source) {
    DOSPC_EXPECT(top_ == &source, "an event source left the machine's stack while another stood in front of it");
    sources_.pop_back();
    top_ = sources_.empty() ? nullptr : sources_.back();
}

}  // namespace pc
