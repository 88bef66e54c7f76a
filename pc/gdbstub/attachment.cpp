#include "gdbstub/attachment.hpp"

namespace pc::gdbstub {

Attachment::Attachment(debug::Debugger& debugger, const std::string& where) : debugger_(debugger), server_(where) {}

void Attachment::drop() {
    server_.disconnect();
    stub_.reset();
}

Attachment::News Attachment::poll() {
    News news;
    if (!stub_) {
        if (!server_.accept()) return news;
        stub_ = std::make_unique<Stub>(debugger_);
        stub_->set_paced(true);
        news.attached = true;
    }
    const bool was_running = stub_->running();
    const bool alive = server_.answer(*stub_);
    if (stub_->killed()) {
        news.killed = true;
        drop();
        return news;
    }
    if (!alive || stub_->detached()) {
        news.gone = true;
        drop();
        return news;
    }
    if (stub_->running()) {
        news.run = !was_running;
        news.interrupt = server_.interrupt_requested();
    }
    return news;
}

void Attachment::stopped(debug::Stop stop, bool interrupted) {
    if (!running()) return;
    stop.interrupted = stop.interrupted || interrupted;
    server_.send_answers(stub_->stopped(stop));
}

}  // namespace pc::gdbstub
