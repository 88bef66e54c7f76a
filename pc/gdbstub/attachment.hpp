// gdb let into a front end that runs the PC in a loop of its own (the terminal): the listener,
// then gdb's connection and its stub, served a poll at a time so that the front end goes on
// drawing the PC while gdb drives. Nothing here waits: the front end polls descriptor() with its
// own input and calls poll() when either has something. gdb's continue is the front end's to
// carry out at the PC's pace (news().run); when its run stops, stopped() gives gdb the stop reply.
// Every other packet is answered within poll(), a movement (stepi, reverse-stepi, ...) run there
// at once.
#pragma once

#include <memory>
#include <string>

#include "debug/debugger.hpp"
#include "gdbstub/server.hpp"
#include "gdbstub/stub.hpp"

namespace pc::gdbstub {

class Attachment {
public:
    // Listens at "[HOST:]PORT" (loopback unless a host is named). Throws ServerError.
    Attachment(debug::Debugger& debugger, const std::string& where);

    const std::string& address() const { return server_.address(); }
    int descriptor() const { return server_.descriptor(); }
    bool attached() const { return stub_ != nullptr; }
    // gdb's continue is being carried out by the front end.
    bool running() const { return stub_ && stub_->running(); }

    struct News {
        bool attached = false;  // gdb has just connected: the PC is to be stopped where it is
        bool run = false;  // gdb asked to continue: the front end runs the PC at its pace
        bool interrupt = false;  // gdb's Ctrl-C while its continue runs: stop where the PC is
        bool gone = false;  // gdb detached or went away: the front end has the run again
        bool killed = false;  // gdb ended the run
    };
    // Takes the connection, and answers what gdb sent since the last poll.
    News poll();
    // Whether gdb asked to stop (its Ctrl-C): for a movement's keep_going.
    bool interrupt_requested() { return attached() && server_.interrupt_requested(); }
    // The front end's run of gdb's continue stopped (or the run ended) at `stop`; `interrupted`:
    // stopped by a person or gdb's Ctrl-C rather than a stop condition.
    void stopped(debug::Stop stop, bool interrupted);

private:
    void drop();

    debug::Debugger& debugger_;
    Server server_;
    std::unique_ptr<Stub> stub_;
};

}  // namespace pc::gdbstub
