#include "machine/machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "bios/bda.hpp"
#include "cpu/opcodes.hpp"
#include "dos/dos.hpp"
#include "machine/forwarding_source.hpp"
#include "rom/rom.hpp"

namespace pc {

namespace {
constexpr std::uint16_t kSystemPort = 0x61;
constexpr std::uint64_t kBulkTransferPerSlice = 4u << 20;

// What DOS starts from, of the machine's configuration.
DosConfig dos_config(const MachineConfig& c) {
    return {c.dos_version, c.streams, c.memory_kb, c.drives, c.environment, c.clock, c.disk_limit};
}

}  // namespace

PcMachine::PcMachine(MachineConfig config)
    : Machine(Rooms{config_, cpu_, memory_, keyboard_, video_, printer_, mouse_, dos_, trace_, recent_calls_, console_,
                    redirected_}),
      config_(std::move(config)),
      timer_(config_.instructions_per_tick),
      cpu_(memory_, *this),
      video_(memory_),
      keyboard_(memory_, pic_),
      printer_(config_.paper_limit),
      bios_(memory_, cpu_, printer_, trace_, *this,
            {config_.memory_kb, config_.printer_port, Dos::ticks_of(config_.clock), at()}) {
    memory_.load_fresh(rom::kBase, rom::rom_image());
    if (at()) memory_.poke8(rom::kBase + kModelByte, kAtModel);  // the model byte at F000:FFFEh
    memory_.protect_from(rom::kBase);
    cpu_.set_model(config_.cpu);
    cpu_.set_strict(config_.strict);
    cpu_.set_host_trap(this, rom::kBase, kAddressSpace);
    trace_.enable(config_.trace);

    bios_.install();
    video_.reset();
    keyboard_.reset();
    if (config_.mouse == MouseSetup::TwoButtons || config_.mouse == MouseSetup::ThreeButtons)
        mouse_ = std::make_unique<MouseDriver>(memory_, video_, config_.mouse == MouseSetup::ThreeButtons ? 3 : 2);
    dos_ = std::make_unique<Dos>(static_cast<DosHost&>(*this), memory_, dos_config(config_));
    dos_->install();
    // The mouse vector: a driver, DOS's IRET, or nothing at all.
    switch (config_.mouse) {
        case MouseSetup::TwoButtons:
        case MouseSetup::ThreeButtons:
            memory_.write16(0, 0x33 * 4, rom::offset(rom::Entry::Int33));
            memory_.write16(0, 0x33 * 4 + 2, rom::kSegment);
            break;
        case MouseSetup::AbsentIret:
            memory_.write16(0, 0x33 * 4, dosmem::kIret);
            memory_.write16(0, 0x33 * 4 + 2, dosmem::kSegment);
            break;
        case MouseSetup::AbsentNull:
            memory_.write16(0, 0x33 * 4, 0);
            memory_.write16(0, 0x33 * 4 + 2, 0);
            break;
    }
}

PcMachine::~PcMachine() {
    // Service coroutines refer to DOS: drop them first.
    live_.clear();
}

// ---------------------------------------------------------------- loading

void PcMachine::load(const std::string& name, std::span<const std::uint8_t> file, const std::string& tail,
                     const std::string& directory) {
    const ProgramImage image = parse_program(file);
    dos_->exec(name, image, tail, directory);
}


std::string PcMachine::bytes_at(std::uint16_t segment, std::uint16_t offset) const {
    std::string out;
    for (std::uint16_t i = 0; i < 6; ++i)
        out += fmt::format("{}{:02X}", i ? " " : "", memory_.read8(segment, static_cast<std::uint16_t>(offset + i)));
    return out;
}


PcMachine::FaultingInstruction PcMachine::faulting_instruction() const {
    const auto& r = cpu_.regs();
    const std::uint16_t ip = memory_.read16(r.ss(), r.sp());
    const std::uint16_t cs = memory_.read16(r.ss(), static_cast<std::uint16_t>(r.sp() + 2));
    unsigned prefixes = 0;
    while (prefixes < 10 && cpu::opcodes::is_prefix(memory_.read8(cs, static_cast<std::uint16_t>(ip + prefixes))))
        ++prefixes;
    return {cs, ip, prefixes};
}


void PcMachine::watch_stack(std::uint16_t ss, std::uint16_t sp) {
    stack_top_linear_ = linear(ss, 0) + (sp == 0 ? 0x10000u : sp);
    memory_.watch_writes(linear(ss, 0), stack_top_linear_ - linear(ss, 0));
}

std::optional<std::uint32_t> PcMachine::stack_high_water() const {
    const std::uint32_t lowest = memory_.lowest_write();
    if (lowest == Memory::kNoWrite) return std::nullopt;
    return stack_top_linear_ - lowest;
}

// ---------------------------------------------------------------- running

bool PcMachine::run_for(std::uint64_t n) {
    const std::uint64_t start = cpu_.instructions();
    const std::uint64_t end = n > std::numeric_limits<std::uint64_t>::max() - start ? n : start + n;
    bulk_transfer_ = 0;
    while (!outcome_ && bulk_transfer_ < kBulkTransferPerSlice) {
        const std::uint64_t now = cpu_.instructions();
        if (event_source() && event_source()->next_deadline() <= now) {
            event_source()->on_deadline();
            continue;
        }
        if (now >= timer_.next_tick_at()) {
            timer_tick();
            continue;
        }
        if (now >= end || paused_) break;
        std::uint64_t stop = std::min(end, timer_.next_tick_at());
        if (event_source()) stop = std::min(stop, event_source()->next_deadline());
        update_interrupt_line();
        const bool was_halted = cpu_.halted();
        slice_end_ = stop;
        const cpu::StopReason reason = cpu_.run(stop - now);
        slice_end_.reset();
        switch (reason) {
            case cpu::StopReason::Halted:
                // A halted CPU runs nothing until an interrupt wakes it: if anything ran, this is a new wait.
                if (!was_halted || cpu_.instructions() > now) halt_began_ = cpu_.instructions();
                if (!cpu_.regs().flag(cpu::IF)) {
                    fault(fmt::format("the CPU halted with interrupts disabled at {}",
                                      describe_address(cpu_.regs().cs(), cpu_.regs().ip)));
                    break;
                }
                // The wait lasts until the next thing that can happen: a tick or an event.
                if (cpu_.instructions() < stop) cpu_.set_instruction_counter(stop);
                break;
            case cpu::StopReason::Breakpoint: {
                const std::uint32_t at = linear(cpu_.regs().cs(), cpu_.regs().ip);
                if (event_source()) event_source()->on_breakpoint(at);
                if (monitor()) monitor()->breakpoint_reached(at);
                break;
            }
            case cpu::StopReason::Interrupt:
                if (monitor()) monitor()->interrupt_entered(cpu_.last_interrupt());
                break;
            case cpu::StopReason::Fault: fault(cpu_.fault().message + rom_basic_note(cpu_.fault())); break;
            case cpu::StopReason::Budget:
            case cpu::StopReason::Requested: break;
        }
    }
    paused_ = false;
    return !outcome_;
}


void PcMachine::count_bulk_transfer(std::uint64_t bytes) {
    bulk_transfer_ += bytes;
    if (bulk_transfer_ >= kBulkTransferPerSlice) cpu_.request_stop();
}


void PcMachine::end_run(Outcome outcome) {
    if (outcome_) return;
    outcome_ = std::move(outcome);
    cpu_.request_stop();
    trace_.flush();
}

// IBM's PC keeps ROM BASIC at F600:0000 (F6000h-FDFFFh) and its BASIC and BASICA call into it;
// this PC has none there, so a fault in that place says why the program went wrong.
std::string PcMachine::rom_basic_note(const cpu::Fault& f) {
    const std::uint32_t at = static_cast<std::uint32_t>(f.cs) * 16 + f.ip;  // before any wrap
    if ((f.cs >= 0xF600 && f.cs < 0xFE00) || (at >= 0xF6000 && at < 0xFE000))
        return ": the program went where the IBM PC's ROM BASIC is (F6000h-FDFFFh), which this PC, as most "
               "compatibles, does not have";
    return {};
}

void PcMachine::fault(std::string message) {
    end_run({Outcome::Verdict::Fault, 0, TerminationType::Normal, std::move(message)});
}

void PcMachine::timer_tick() {
    timer_.tick(pic_);
    update_interrupt_line();
    if (event_source()) event_source()->on_tick();
}

// ---------------------------------------------------------------- input

void PcMachine::press_key(const bios::KeyStroke& key) {
    const auto bytes = bios::scan_sequence(key);
    send_scan_bytes(bytes);
}

void PcMachine::send_scan_bytes(std::span<const bios::ScanByte> bytes) {
    last_event_at_ = cpu_.instructions();
    keyboard_.send(bytes);
    update_interrupt_line();
    if (!input_tap()) return;
    MachineInput input;
    input.bytes.assign(bytes.begin(), bytes.end());
    input_tap()->input(input);
}

void PcMachine::set_printer_state(PrinterState state) {
    last_event_at_ = cpu_.instructions();
    printer_.set_state(state);
    bios_.set_printer_port(state != PrinterState::NoPort);
    if (!input_tap()) return;
    MachineInput input;
    input.kind = MachineInput::Kind::Printer;
    input.printer = state;
    input_tap()->input(input);
}

void PcMachine::mouse_move(int x, int y) {
    last_event_at_ = cpu_.instructions();
    if (mouse_) mouse_->move_to(x, y);
    if (!input_tap()) return;
    MachineInput input;
    input.kind = MachineInput::Kind::MouseMove;
    input.x = x;
    input.y = y;
    input_tap()->input(input);
}

void PcMachine::mouse_buttons(std::uint8_t mask, bool down) {
    last_event_at_ = cpu_.instructions();
    if (mouse_) mouse_->set_buttons(mask, down);
    if (!input_tap()) return;
    MachineInput input;
    input.kind = MachineInput::Kind::MouseButtons;
    input.buttons = mask;
    input.down = down;
    input_tap()->input(input);
}

void PcMachine::deliver(const MachineInput& input) {
    switch (input.kind) {
        case MachineInput::Kind::ScanBytes: send_scan_bytes(input.bytes); break;
        case MachineInput::Kind::MouseMove: mouse_move(input.x, input.y); break;
        case MachineInput::Kind::MouseButtons: mouse_buttons(input.buttons, input.down); break;
        case MachineInput::Kind::Printer: set_printer_state(input.printer); break;
    }
}

void PcMachine::note_host_change(std::string what) {
    const std::uint64_t serial = host_change_ ? host_change_->serial + 1 : 1;
    host_change_ = HostChange{cpu_.instructions(), std::move(what), serial};
    // Whoever keeps snapshots takes the next one as soon as it can: the run cannot go back before here.
    pause_when_quiescent_ = true;
}

void PcMachine::report_poll(PollKind kind, bool found_nothing, InputWait wait) {
    const std::uint64_t now = cpu_.instructions();
    // A stretch of polls: each within two ticks of the one before (a program that waits by
    // halting polls once a tick).
    if (!last_poll_at_ || now - *last_poll_at_ > 2 * config_.instructions_per_tick) polling_since_ = now;
    last_poll_at_ = now;
    const bool delivered = event_source() && event_source()->on_poll(kind, found_nothing);
    deadline_may_have_moved();
    if (delivered || !found_nothing || outcome_) return;
    // Input delivered but not yet seen by the program is still to come: keys on their way
    // through the keyboard interrupt, a mouse change this poll is about to report.
    const bool mouse_news = kind == PollKind::Mouse && mouse_ && mouse_->change_unseen();
    if ((event_source() && !event_source()->exhausted()) || keyboard_.scan_pending() || mouse_news) return;
    const std::uint64_t second = config_.instructions_per_tick * 182 / 10;  // 18.2 ticks
    if (wait == InputWait::Peek && now - std::max(last_event_at_, polling_since_) < second) return;
    end_run({Outcome::Verdict::Starved, 0, TerminationType::Normal,
             kind == PollKind::Mouse ? "the program polls the mouse and no more mouse events will come"
             : wait == InputWait::Peek
                 ? "the program waits for input (it has polled for a second) and no more will come"
                 : "the program waits for input and no more will come"});
}

// ---------------------------------------------------------------- results


bool PcMachine::rom_intact() const {
    const auto image = rom::rom_image();
    const auto bytes = memory_.bytes();
    // The image as loaded: the model byte an AT's (FCh) on an AT.
    const auto rom = bytes.subspan(rom::kBase, image.size());
    const auto model = at() ? kAtModel : image[kModelByte];
    return std::equal(image.begin(), image.begin() + kModelByte, rom.begin()) && rom[kModelByte] == model &&
           std::equal(image.begin() + kModelByte + 1, image.end(), rom.begin() + kModelByte + 1);
}

// ---------------------------------------------------------------- services and guest calls

void PcMachine::suspend_on_guest(coro::coroutine_handle<> service, rom::Entry entry) {
    DOSPC_EXPECT(!live_.empty(), "a service awaited guest code while no service was running");
    live_.back().waiting = service;
    live_.back().waiting_on = entry;
    auto& r = cpu_.regs();
    r.cs() = rom::kSegment;
    r.ip = rom::offset(entry);
}

void PcMachine::abandon_service() noexcept {
    DOSPC_EXPECT(!live_.empty(), "a service gave itself up while no service was running");
    live_.back().abandoned = true;
}

void PcMachine::spawn(Task<void> task) {
    if (live_.size() >= kMaxServiceDepth) {
        // The call's interrupt frame says where it came from.
        const auto& r = cpu_.regs();
        fault(
            fmt::format("DOS was re-entered too deeply: {} service calls nested, more than the {} its stack holds "
                        "(the last from {})",
                        live_.size() + 1, kMaxServiceDepth,
                        describe_address(memory_.read16(r.ss(), static_cast<std::uint16_t>(r.sp() + 2)),
                                         memory_.read16(r.ss(), r.sp()))));
        return;
    }
    live_.push_back({std::move(task), {}});
    live_.back().task.start();
    settle_services();
}

void PcMachine::resume_service() {
    const auto& r = cpu_.regs();
    const bool waiting_here =
        !live_.empty() && live_.back().waiting &&
        static_cast<std::uint16_t>(r.ip - rom::offset(live_.back().waiting_on) - 1) < rom::kSequenceBytes;
    if (!waiting_here) {
        // No service waits on this sequence: the guest came back to it after its service was
        // given up (an INT 24h handler that answered DOS after a call that ends DOS's
        // critical-error state), or got here some other way.
        const auto issued = static_cast<std::uint16_t>(r.ip - 5);
        const std::string after =
            memory_.read8(r.cs(), issued) == 0xCD
                ? fmt::format(" after INT {:02X}h", memory_.read8(r.cs(), static_cast<std::uint16_t>(issued + 1)))
                : std::string();
        const bool known = given_up_why_ && static_cast<std::uint16_t>(r.ip - rom::offset(given_up_why_->first) - 1) <
                                                rom::kSequenceBytes;
        fault(fmt::format(
            "the ROM's resume point{} was reached with no service waiting there (at {}): {}", after,
            describe_address(r.cs(), r.ip),
            known ? given_up_why_->second : std::string("the call that issued it was given up or never made")));
        return;
    }
    std::exchange(live_.back().waiting, {}).resume();
    settle_services();
}

void PcMachine::settle_services() {
    drop_finished_service();
    if (pause_when_quiescent_ && live_.empty()) {
        pause_when_quiescent_ = false;
        pause();
    }
}

std::size_t PcMachine::give_up_services_waiting_on(rom::Entry entry, std::string why) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < live_.size(); ++i) {  // the running one is last
        LiveService& s = live_[i];
        if (s.abandoned || !s.waiting || s.waiting_on != entry) continue;
        s.abandoned = true;
        ++count;
    }
    given_up_ += count;
    if (count > 0) given_up_why_.emplace(entry, std::move(why));
    return count;
}

void PcMachine::drop_finished_service() {
    if (cancel_services_) {
        cancel_services_ = false;
        given_up_ = 0;
        given_up_why_.reset();
        live_.clear();
        return;
    }
    LiveService& innermost = live_.back();
    if (innermost.abandoned) {
        live_.pop_back();
    } else if (innermost.task.done()) {
        if (const auto error = innermost.task.error()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                fault(std::string("emulated PC service failed: ") + e.what());
            } catch (...) {
                fault("emulated PC service failed");
            }
        }
        live_.pop_back();
    }
    // Nothing runs now: services given up beneath go, wherever they are in the stack (their
    // frames release what they hold as they are destroyed).
    if (given_up_ > 0) {
        std::erase_if(live_, [](const LiveService& s) { return s.abandoned; });
        given_up_ = 0;
    }
}

std::uint16_t PcMachine::frame_flags(std::uint16_t frame_offset) const {
    const auto& r = cpu_.regs();
    return memory_.read16(r.ss(), static_cast<std::uint16_t>(r.sp() + frame_offset + 4));
}

void PcMachine::set_frame_flag(std::uint16_t flag, bool on, std::uint16_t frame_offset) {
    const auto& r = cpu_.regs();
    const auto at = static_cast<std::uint16_t>(r.sp() + frame_offset + 4);
    const std::uint16_t f = memory_.read16(r.ss(), at);
    memory_.write16(r.ss(), at, static_cast<std::uint16_t>(on ? (f | flag) : (f & ~flag)));
}

// ---------------------------------------------------------------- buses

std::uint8_t PcMachine::in8(std::uint16_t port) {
    switch (port) {
        case Pic::kCommandPort:
        case Pic::kDataPort: return pic_.read(port);
        case Keyboard::kDataPort:
            if (kbc_reply_ != kNoReply) {  // the keyboard controller's answer to a command (its output port)
                const auto reply = static_cast<std::uint8_t>(kbc_reply_);
                kbc_reply_ = kNoReply;
                return reply;
            }
            return keyboard_.read_data_port();
        case kSystemPort: return system_port_61_;
        case 0x64:  // keyboard controller status: output buffer full while a byte waits
            return static_cast<std::uint8_t>(0x1C | (keyboard_.scan_pending() || kbc_reply_ != kNoReply ? 1 : 0));
        case kFastGatePort:  // an AT's fast gate of address line 20 (bit 1)
            return at() ? static_cast<std::uint8_t>(memory_.a20() ? 0x02 : 0x00) : 0xFF;
        case 0x40:
        case 0x41:
        case 0x42: return Timer::read_counter(cpu_.instructions());
        default: break;
    }
    if (port >= Printer::kPortBase && port <= Printer::kPortBase + 2)
        return config_.printer_port ? printer_.read_port(port) : 0xFF;
    if ((port >= 0x3D4 && port <= 0x3DA) || (port >= 0x3B4 && port <= 0x3BA)) return video_.read_port(port);
    return 0xFF;
}

void PcMachine::out8(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case Pic::kCommandPort:
        case Pic::kDataPort: {
            const bool keyboard_in_service = (pic_.in_service() & (1u << Keyboard::kIrq)) != 0;
            pic_.write(port, value);
            if (keyboard_in_service && !(pic_.in_service() & (1u << Keyboard::kIrq)))
                keyboard_.interrupt_acknowledged();
            update_interrupt_line();
            return;
        }
        case kSystemPort: system_port_61_ = value; return;
        case 0x64:  // an AT's keyboard controller: the commands about its output port
            if (!at()) return;
            switch (value) {
                case 0xD0: kbc_reply_ = kbc_output_port(); break;  // read the output port
                case 0xD1: kbc_command_ = value; break;  // write it: the next byte at port 60h
                case 0xDD: set_a20(false); break;
                case 0xDF: set_a20(true); break;
                default: kbc_command_ = 0; break;
            }
            return;
        case Keyboard::kDataPort:
            if (at() && kbc_command_ == 0xD1) {
                kbc_command_ = 0;
                set_a20((value & 0x02) != 0);  // bit 0, the reset line, is not followed: no reset
            }
            return;
        case kFastGatePort:
            if (at()) set_a20((value & 0x02) != 0);
            return;
        default: break;
    }
    if (port >= Printer::kPortBase && port <= Printer::kPortBase + 2) {
        if (!config_.printer_port) return;
        const std::uint64_t reams = printer_.reams_used_up();
        printer_.write_port(port, value);
        if (printer_.reams_used_up() > reams)
            trace_call("printer: the paper ran out at its limit ({} characters a ream, {} printed)",
                       printer_.paper_limit(), printer_.printed());
        return;
    }
    if ((port >= 0x3D4 && port <= 0x3DA) || (port >= 0x3B4 && port <= 0x3BA)) video_.write_port(port, value);
}

std::uint8_t PcMachine::acknowledge_interrupt() {
    const std::uint8_t vector = pic_.acknowledge();
    update_interrupt_line();
    return vector;
}

// ---------------------------------------------------------------- traps

void PcMachine::host_trap(cpu::Cpu&, std::uint16_t id) {
    try {
        dispatch(static_cast<rom::Call>(id));
    } catch (const std::exception& e) {
        fault(std::string("emulated PC service failed: ") + e.what());
    }
}

void PcMachine::dispatch(rom::Call call) {
    cpu::Registers& r = cpu_.regs();
    // The services a program calls (INT 10h-33h, numbered as their vectors) are kept for a debugger.
    if (const auto number = static_cast<std::uint16_t>(call); number >= 0x10 && number <= 0xFF)
        recent_calls_.add(cpu_.instructions(), static_cast<std::uint8_t>(number), r);
    switch (call) {
        case rom::Call::Resume: resume_service(); break;
        case rom::Call::TimerTick: bios_.timer_tick(); break;
        case rom::Call::KeyboardScan: {
            const bool ctrl_break = keyboard_.process_scan(r.al());
            r.set_flag(cpu::CF, ctrl_break);
            if (ctrl_break) trace_call("INT 09h: Ctrl-Break, the BIOS issues INT 1Bh");
            break;
        }
        case rom::Call::KeyboardBreakDone: keyboard_.store_break_word(); break;
        case rom::Call::DosCtrlBreak: dos_->ctrl_break_routine(); break;
        case rom::Call::ShellCritical: spawn(dos_->shell_critical_handler()); break;
        case rom::Call::ShellReturn: {
            const std::uint16_t word = dos_->exit_word();
            end_run({Outcome::Verdict::Exited, static_cast<std::uint8_t>(word), static_cast<TerminationType>(word >> 8),
                     dos_->ended_by_divide_overflow() ? std::string(kDivideOverflowEnd) : std::string()});
            break;
        }
        case rom::Call::Boot: fault("the program restarted the machine (INT 19h)"); break;
        case rom::Call::RomBasic:
            fault("the program called ROM BASIC (INT 18h), which this PC, as most compatibles, does not have");
            break;
        case rom::Call::RomBasicArea:
            fault(
                fmt::format("the program went to {}, where the IBM PC's ROM BASIC is (F6000h-FDFFFh), which "
                            "this PC, as most compatibles, does not have",
                            describe_address(r.cs(), static_cast<std::uint16_t>(r.ip - 3))));
            break;
        case rom::Call::DivideOverflow:
            if (trace_.enabled())
                trace_call("INT 00h: divide overflow at {}",
                           describe_address(memory_.read16(r.ss(), static_cast<std::uint16_t>(r.sp() + 2)),
                                            memory_.read16(r.ss(), r.sp())));
            spawn(dos_->divide_overflow());
            break;
        case rom::Call::UnusedIrq: break;
        case rom::Call::BoundRange: {
            // Print Screen (none here), or an 80286's BOUND that found its index out of range.
            const auto [cs, ip, prefixes] = faulting_instruction();
            if (at() && memory_.read8(cs, static_cast<std::uint16_t>(ip + prefixes)) == 0x62)
                fault(
                    fmt::format("interrupt 5 at {} (bytes {}): BOUND found its index outside the bounds, and the "
                                "program has no handler for it",
                                describe_address(cs, ip), bytes_at(cs, ip)));
            break;
        }
        case rom::Call::InvalidOpcode: {
            const FaultingInstruction at_fault = faulting_instruction();
            const std::uint16_t cs = at_fault.cs, ip = at_fault.ip;
            const auto byte = [&](unsigned i) {
                return memory_.read8(cs, static_cast<std::uint16_t>(ip + at_fault.prefixes + i));
            };
            const cpu::opcodes::Form form = cpu::opcodes::form(cpu_.model(), byte(0), byte(1), byte(2));
            fault(
                fmt::format("interrupt 6 at {} (bytes {}): an invalid opcode{}, and the program has no handler for it",
                            describe_address(cs, ip), bytes_at(cs, ip),
                            form.refused ? fmt::format(" ({})", form.refused) : std::string()));
            break;
        }
        case rom::Call::Int10:
            trace_call("INT 10h AH={:02X} AL={:02X} BX={:04X} CX={:04X} DX={:04X}", r.ah(), r.al(), r.bx(), r.cx(),
                       r.dx());
            if (const std::uint8_t mode = r.al() & 0x7F; r.ah() == 0x00 && !Video::shown(mode))
                trace_call("INT 10h: mode {:02X}h ({}) is not one this PC's 80x25 text screen shows: mode 3 instead",
                           mode, Video::mode_name(mode));
            video_.int10(r);
            break;
        case rom::Call::Int11: bios_.int11(); break;
        case rom::Call::Int12: bios_.int12(); break;
        case rom::Call::Int16: bios_int16(); break;
        case rom::Call::Int17: bios_.int17(); break;
        case rom::Call::Int1A: bios_.int1a(); break;
        case rom::Call::Int13:
        case rom::Call::Int14:
        case rom::Call::Int15: bios_.absent_hardware(call); break;
        case rom::Call::Int25: dos_->int25(); break;
        case rom::Call::Int26: dos_->int26(); break;
        case rom::Call::Int20: spawn(dos_->int20()); break;
        case rom::Call::Int21: spawn(dos_->int21()); break;
        case rom::Call::Int27: spawn(dos_->int27()); break;
        case rom::Call::Int33: mouse_int33(); break;
        default:
            fault(fmt::format("unknown ROM call {:04X}h at {}", static_cast<unsigned>(call),
                              describe_address(r.cs(), r.ip)));
            break;
    }
}

void PcMachine::bios_int16() {
    cpu::Registers& r = cpu_.regs();
    const std::uint8_t function = r.ah();
    std::uint16_t flags = frame_flags();
    const bool served = keyboard_.int16(r, flags);
    memory_.write16(r.ss(), static_cast<std::uint16_t>(r.sp() + 4), flags);
    r.set_flag(cpu::CF, !served);  // the ROM sleeps and asks again while a read must wait
    const bool from_program = host_keyboard_calls_ == 0;
    if (from_program)
        trace_call("INT 16h AH={:02X} -> AX={:04X}{}", function, r.ax(),
                   (function == 0x01 || function == 0x11) ? ((flags & cpu::ZF) ? " ZF=1" : " ZF=0") : "");
    if (!from_program) return;
    const bool empty_peek = (function == 0x01 || function == 0x11) && (flags & cpu::ZF);
    if (!served)
        report_poll(PollKind::Keyboard, true, InputWait::Block);
    else if (empty_peek)
        report_poll(PollKind::Keyboard, true, InputWait::Peek);
}

void PcMachine::mouse_int33() {
    cpu::Registers& r = cpu_.regs();
    if (!mouse_) return;
    const std::uint16_t function = r.ax();
    if (mouse_->is_poll(function)) report_poll(PollKind::Mouse, true, InputWait::Peek);
    if (outcome_) return;
    mouse_->int33(r);
    trace_call("INT 33h AX={:04X} -> AX={:04X} BX={:04X} CX={:04X} DX={:04X}", function, r.ax(), r.bx(), r.cx(),
               r.dx());
}

}  // namespace pc

namespace pc {

// ---------------------------------------------------------------- debuggers


void PcMachine::pause() {
    paused_ = true;
    cpu_.request_stop();
}

bool PcMachine::quiescent() const { return live_.empty() && host_keyboard_calls_ == 0 && !dos_->in_call(); }

void PcMachine::settle() {
    // What run_for() does first at this count, in case it returned before (after much output).
    while (!outcome_) {
        const std::uint64_t now = cpu_.instructions();
        if (event_source() && event_source()->next_deadline() <= now)
            event_source()->on_deadline();
        else if (now >= timer_.next_tick_at())
            timer_tick();
        else
            break;
    }
    for (int guard = 0; guard < 64 && !outcome_; ++guard) {  // each round enters an interrupt or takes a breakpoint
        update_interrupt_line();
        const cpu::StopReason r = cpu_.settle();
        if (r == cpu::StopReason::Breakpoint) {
            const std::uint32_t at = linear(cpu_.regs().cs(), cpu_.regs().ip);
            if (event_source()) event_source()->on_breakpoint(at);
            if (monitor()) monitor()->breakpoint_reached(at);
        } else if (r == cpu::StopReason::Interrupt) {
            if (monitor()) monitor()->interrupt_entered(cpu_.last_interrupt());
        } else {
            break;
        }
    }
    paused_ = false;
}


template <class A>
void PcMachine::fields(A& a) {
    cpu::CpuState cpu = cpu_.save();
    a(cpu);
    if (a.reading()) cpu_.restore(cpu);
    a(pic_)(video_)(keyboard_)(printer_)(trace_)(*dos_)(memory_);
    if (mouse_) a(*mouse_);
    a(outcome_)(timer_)(
        console_)(redirected_)(stack_top_linear_)(system_port_61_)(kbc_command_)(kbc_reply_)(last_event_at_)(polling_since_)(last_poll_at_)(halt_began_);
}

std::vector<std::uint8_t> PcMachine::room_state(state::Archive::Logs logs) {
    state::Archive a(logs);
    fields(a);
    if (event_source()) event_source()->fields(a);
    return a.take();
}

#ifdef DOSPC_NO_STATE_SHAPES
// The page's module leaves the shapes out: only the layout's own test reads them, and their code
// is a sizeable share of the bytes the page's first screen waits for.
std::vector<state::Shape::Part> PcMachine::room_shapes() {
    throw std::logic_error("this build leaves the saved state's shapes out");
}
#else
std::vector<state::Shape::Part> PcMachine::room_shapes() {
    state::Shape s;
    fields(s);
    return s.parts();
}
#endif

void PcMachine::restore_room_state(std::span<const std::uint8_t> bytes, state::Archive::Logs logs) {
    state::Archive a(bytes, logs);
    restore_from(a, true);
}

void PcMachine::restore_from(state::Archive& a, bool with_source) {
    // Whatever service was alive belongs to the moment being left.
    live_.clear();
    given_up_ = 0;
    given_up_why_.reset();
    cancel_services_ = false;
    host_keyboard_calls_ = 0;
    fields(a);
    if (with_source && event_source()) event_source()->fields(a);
    if (!a.done()) throw state::Error("the saved state holds more than this machine has");
    paused_ = false;
    pause_when_quiescent_ = false;
    update_interrupt_line();
}

MachineSnapshot PcMachine::snapshot(const MachineSnapshot* previous) {
    if (!quiescent()) throw std::logic_error("a snapshot was taken while a service was alive");
    MachineSnapshot s;
    s.instructions = cpu_.instructions();
    for (unsigned p = 0; p < Memory::kPages; ++p) {
        const auto page = memory_.page(p);
        const auto& before = previous ? previous->pages[p] : nullptr;
        if (before && std::equal(page.begin(), page.end(), before->begin()))
            s.pages[p] = before;
        else
            s.pages[p] = std::make_shared<const std::vector<std::uint8_t>>(page.begin(), page.end());
    }
    {
        state::Archive a;
        fields(a);
        s.rooms = a.take();
    }
    if (event_source()) {
        state::Archive a;
        event_source()->fields(a);
        s.source = a.take();
    }
    return s;
}

void PcMachine::restore(const MachineSnapshot& s) {
    for (unsigned p = 0; p < Memory::kPages; ++p) {
        const auto page = memory_.page(p);
        if (!std::equal(page.begin(), page.end(), s.pages[p]->begin())) memory_.restore_page(p, *s.pages[p]);
    }
    {
        state::Archive a(s.rooms);
        restore_from(a, false);
    }
    if (event_source() && !s.source.empty()) {
        state::Archive a(s.source);
        event_source()->fields(a);
        if (!a.done()) throw state::Error("the snapshot's event source holds more than this one has");
    }
}

}  // namespace pc

namespace pc {

std::unique_ptr<Machine> make_machine(MachineConfig config) { return std::make_unique<PcMachine>(std::move(config)); }

}  // namespace pc
