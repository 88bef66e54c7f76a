// The debugger as gdb sees it through its remote protocol: what each packet asks of the debugger
// and what gdb gets back. It works over any byte stream (the server gives it the packets'
// contents and sends what it answers); going forwards and back, stop conditions and edits are
// the debugger's own, so what gdb does lands on the same states as the same moves made at the
// debugger's console.
//
// Addresses are linear (segment * 16 + offset, 00000h-FFFFFh; on the 80286 with address line 20
// on, up to 10FFEFh, the memory map then showing the RAM above 1 MiB), as gdb's i8086 architecture has
// them: memory reads and writes, breakpoints and watchpoints take linear addresses, and eip is
// given as the linear address of CS:IP so that $pc, x/i $pc and break *ADDR agree; the other
// registers are the 8086's, 16 bits each (cs, ss, ds, es as they are). Writing eip moves IP
// within the code segment. The target description names i8086 and the registers, the memory
// map marks the ROM (so gdb refuses writes there itself and puts hardware breakpoints there),
// and the program's labels come as an ELF symbol file gdb fetches from the target.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "debug/commands.hpp"
#include "debug/debugger.hpp"

namespace pc::gdbstub {

class Stub {
public:
    // gdb's 0x03 during a movement reaches the debugger through its keep_going (the server's to
    // answer): the movement ends there and gdb hears of a SIGINT.
    explicit Stub(debug::Debugger& debugger);
    // gdb's breakpoints and watchpoints go with it.
    ~Stub();
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    // Paced: gdb's continue is left to the front end, which runs the PC at its pace (running()
    // says so; the packet gets no answer yet) and tells of the stop with stopped(), whose answer
    // is gdb's stop reply. Otherwise a continue runs at once, to its stop.
    void set_paced(bool on) { paced_ = on; }
    bool running() const { return running_; }
    std::vector<std::string> stopped(const debug::Stop& stop);

    // What to send back for one packet: packets' contents in order (console output first, then
    // the answer); none for a packet that gets no answer.
    std::vector<std::string> handle(std::string_view packet);

    // gdb has let go of the run (detach), or ended it (kill).
    bool detached() const { return detached_; }
    bool killed() const { return killed_; }
    // After QStartNoAckMode: packets are no longer acknowledged.
    bool no_ack() const { return no_ack_; }

    // The symbol file gdb fetches: the program's labels at their linear addresses.
    const std::string& symbol_file() const { return symbol_file_; }
    // The description of the target gdb reads (qXfer:features:read:target.xml).
    static std::string target_description();
    std::string memory_map() const;

private:
    std::vector<std::string> resume(debug::Stop stop);
    std::vector<std::string> proceed();
    std::string stop_reply(const debug::Stop& stop) const;
    std::string registers() const;
    std::string read_register(unsigned n) const;
    bool write_register(unsigned n, std::uint32_t value);
    std::string read_memory(std::string_view args) const;
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::vector<std::string> monitor(std::string_view hex);
    std::string transfer(std::string_view args);
    std::string host_file(std::string_view packet);
    std::vector<std::string> v_cont(std::string_view actions);

    debug::Debugger& debugger_;
    std::string monitor_output_;
    std::unique_ptr<debug::Console> console_;
    // gdb's breakpoints and watchpoints, by (type, address, length), as the debugger's ids.
    std::map<std::tuple<int, std::uint32_t, std::uint32_t>, int> inserted_;
    std::string symbol_file_;
    bool file_open_ = false;
    bool no_ack_ = false;
    bool detached_ = false;
    bool killed_ = false;
    bool swbreak_ = false;  // gdb understands swbreak/hwbreak stop reasons
    bool paced_ = false;
    bool running_ = false;
};

}  // namespace pc::gdbstub
