#include "debug/debugger.hpp"

#include "cpu/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "debug/instruction.hpp"
#include "dos/kernel.hpp"

namespace pc::debug {

namespace {

bool screen_shows(const TextScreen& s, const std::string& text) {
    for (int row = 0; row < TextScreen::kRows; ++row) {
        std::string line;
        for (int col = 0; col < TextScreen::kColumns; ++col) line += static_cast<char>(s.char_at(row, col));
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

std::unique_ptr<script::PointWatch> point_watch(Machine& machine, const script::Point& point) {
    return std::make_unique<script::PointWatch>(machine, point);
}

}  // namespace

Debugger::Debugger(Machine& machine, script::Runner* scenario, const Config& config)
    : ForwardingSource(machine),
      machine_(machine),
      monitor_(machine.hold_monitor(*this)),
      config_(config),
      scenario_(scenario),
      timeline_(config.snapshot_interval, config.snapshot_capacity) {
    machine_.trace().keep_last(kCallsKept);
    timeline_.record(machine_);
    furthest_ = now();
    if (const auto& change = machine_.last_host_change()) host_changes_seen_ = change->serial;
    current_ = previous_ = machine_.cpu().regs();
}

Debugger::~Debugger() {
    remove_all();
    points_.clear();
    machine_.unwatch_memory(*this);
    machine_.unwatch_reads(*this);
}

// ---------------------------------------------------------------- stop conditions

void Debugger::arm(Breakpoint& b, bool on) {
    switch (b.kind) {
        case Breakpoint::Kind::Code: machine_.watch_code(b.linear, on); break;
        case Breakpoint::Kind::Interrupt: {
            // Another condition on the same vector keeps it watched.
            const bool others = std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& o) {
                return &o != &b && o.kind == Breakpoint::Kind::Interrupt && o.vector == b.vector;
            });
            if (on || !others) machine_.watch_interrupt(b.vector, on);
            break;
        }
        case Breakpoint::Kind::Watch:
            if (b.access != Breakpoint::Access::Write) {
                machine_.unwatch_reads(*this);
                if (on)
                    watched_reads_.push_back({b.id, b.linear, b.size, 0, false, b.access});
                else
                    std::erase_if(watched_reads_, [&](const Watched& w) { return w.id == b.id; });
                for (const auto& w : watched_reads_) machine_.watch_reads(w.linear, w.size, *this);
                if (b.access == Breakpoint::Access::Read) break;
            }
            [[fallthrough]];
        case Breakpoint::Kind::Vector:
        case Breakpoint::Kind::Word: {
            const std::uint32_t at = b.kind == Breakpoint::Kind::Vector ? std::uint32_t{b.vector} * 4 : b.linear;
            const std::uint32_t size = b.kind == Breakpoint::Kind::Vector ? 4
                                       : b.kind == Breakpoint::Kind::Word ? 2
                                                                          : b.size;
            // One listening for all of them: the list of what is watched changes, the listening stays.
            machine_.unwatch_memory(*this);
            if (on)
                watched_.push_back({b.id, at, size, b.kind == Breakpoint::Kind::Watch ? 0 : value_at(at, size),
                                    b.kind == Breakpoint::Kind::Watch, b.access});
            else
                std::erase_if(watched_, [&](const Watched& w) { return w.id == b.id; });
            for (const auto& w : watched_) machine_.watch_memory(w.linear, w.size, *this);
            break;
        }
        case Breakpoint::Kind::Scenario: break;
        case Breakpoint::Kind::Point:
            if (on)
                points_.push_back({b.id, point_watch(machine_, b.point)});
            else
                std::erase_if(points_, [&](const PointWait& p) { return p.id == b.id; });
            break;
    }
}

int Debugger::add(Breakpoint b) {
    if (b.kind == Breakpoint::Kind::Scenario && !scenario_)
        throw std::invalid_argument("there is no scenario (--script) whose steps could stop the run");
    if (b.kind == Breakpoint::Kind::Watch) {
        const std::uint32_t space = machine_.address_space();
        if (b.size == 0 || b.linear >= space || b.size > space - b.linear)
            throw std::invalid_argument(space > kAddressSpace
                                            ? "a watch covers 1 byte or more inside the address space (to 10FFFFh)"
                                            : "a watch covers 1 byte or more inside the 1 MB address space");
        if (b.access != Breakpoint::Access::Write && !cpu::kNotesReads)
            throw std::invalid_argument(
                "this build's core notes no reads (the web page's smaller module): read and access watches are in "
                "dosrun and in the page's full module");
    }
    b.id = next_id_++;
    breakpoints_.push_back(std::move(b));
    try {
        arm(breakpoints_.back(), true);
    } catch (const std::invalid_argument&) {
        breakpoints_.pop_back();
        throw;
    }
    return breakpoints_.back().id;
}

bool Debugger::remove(int id) {
    const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const auto& b) { return b.id == id; });
    if (it == breakpoints_.end()) return false;
    arm(*it, false);
    breakpoints_.erase(it);
    return true;
}

void Debugger::remove_all() {
    while (!breakpoints_.empty()) remove(breakpoints_.back().id);
}

Breakpoint* Debugger::find(int id) {
    for (auto& b : breakpoints_)
        if (b.id == id) return &b;
    return nullptr;
}

void Debugger::arm_points() {
    for (auto& p : points_)
        if (const Breakpoint* b = find(p.id)) {
            p.watch = point_watch(machine_, b->point);
            p.armed = true;
        }
    refresh_watched();
}

std::uint32_t Debugger::value_at(std::uint32_t at, std::uint32_t size) const {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{machine_.memory().read8(at + i)} << (8 * i);
    return v;
}

void Debugger::refresh_watched() {
    for (auto& w : watched_)
        if (!w.any_write) w.value = value_at(w.linear, w.size);
}

void Debugger::written(std::uint32_t address, std::uint32_t count) {
    for (auto& w : watched_) {
        if (address >= w.linear + w.size || address + count <= w.linear) continue;
        if (w.any_write) {
            note_watch(w.id, std::max(address, w.linear), w.access);
            continue;
        }
        const std::uint32_t now = value_at(w.linear, w.size);
        if (now == w.value) continue;
        w.value = now;
        hit(w.id, true);
    }
}

void Debugger::read(std::uint32_t address, std::uint32_t count) {
    for (const auto& w : watched_reads_)
        if (address < w.linear + w.size && address + count > w.linear)
            note_watch(w.id, std::max(address, w.linear), w.access);
}

// A watch met: the first of a movement says where, for gdb's stop reply.
void Debugger::note_watch(int id, std::uint32_t address, Breakpoint::Access access) {
    if (hit(id, true) && !watched_address_) {
        watched_address_ = address;
        watched_access_ = access;
    }
}

void Debugger::point_reached(PointWait& p) {
    const Breakpoint* b = find(p.id);
    hit(p.id);
    // Ready for the next time; a screen text counts again only once it has gone.
    p.watch = point_watch(machine_, b->point);
    p.armed = b->point.kind != script::Point::Kind::ScreenShows;
}

// A stop condition met, unless its own condition says no: counted as the mode has it. Whether it was.
bool Debugger::hit(int id, bool during_instruction) {
    if (mode_ == Mode::Idle) return false;
    if (const Breakpoint* b = find(id); b && b->condition) {
        try {
            if (b->condition->evaluate(machine_) == 0) return false;
        } catch (const ExpressionError&) {
            // One that cannot be worked out here (a division by zero) stops the run: a look is due.
        }
    }
    switch (mode_) {
        case Mode::Idle: return false;
        case Mode::Scanning:
            if (during_instruction) {
                // The count is the instruction's end, where a forward run stops: known once it is over.
                scan_after_.push_back(id);
                machine_.pause();
            } else {
                scan_hits_.emplace_back(now(), id);
            }
            return true;
        case Mode::Settling:
            if (std::find(hits_.begin(), hits_.end(), id) == hits_.end()) hits_.push_back(id);
            return true;
        case Mode::Running:
            if (std::find(hits_.begin(), hits_.end(), id) == hits_.end()) hits_.push_back(id);
            machine_.pause();
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- what the machine reports

void Debugger::after_inner_event(std::size_t steps_before) {
    if (scenario_ && scenario_->steps_delivered() != steps_before)
        for (const auto& b : breakpoints_)
            if (b.kind == Breakpoint::Kind::Scenario) hit(b.id);
}

bool Debugger::on_poll(PollKind kind, bool found_nothing) {
    const std::size_t steps = scenario_ ? scenario_->steps_delivered() : 0;
    const bool delivered = ForwardingSource::on_poll(kind, found_nothing);
    for (auto& p : points_)
        if (p.armed && p.watch->poll(kind, found_nothing)) point_reached(p);
    after_inner_event(steps);
    return delivered;
}

std::uint64_t Debugger::next_deadline() const {
    std::uint64_t d = ForwardingSource::next_deadline();
    if (!applying_edits_) d = std::min(d, edits_.next_due());
    for (const auto& p : points_)
        if (p.armed) d = std::min(d, p.watch->deadline());
    return d;
}

void Debugger::on_deadline() {
    const std::size_t steps = scenario_ ? scenario_->steps_delivered() : 0;
    const std::uint64_t at = now();
    ForwardingSource::on_deadline();
    for (auto& p : points_)
        if (p.armed && p.watch->deadline() <= at && p.watch->due()) point_reached(p);
    after_inner_event(steps);
    if (!applying_edits_ && edits_.next_due() <= at) apply_due_edits();
}

// An edit was made at a stop, with the machine settled there: going over its count again, the
// machine settles the same way (what a stop and a run on from it do is what a run through does),
// then the edit is made again.
void Debugger::apply_due_edits() {
    applying_edits_ = true;
    machine_.settle();
    edits_.apply_due(machine_, now());
    applying_edits_ = false;
}

void Debugger::fields(state::Archive& a) {
    edits_.fields(a);
    ForwardingSource::fields(a);
}

// ---------------------------------------------------------------- edits

std::optional<std::string> Debugger::edit_refused() const {
    if (machine_.outcome()) return "the run is over: there is nothing left to change";
    if (now() < furthest_)
        return fmt::format(
            "instruction {} is in the run's past (it has been as far as {}): a change here would make another "
            "future than the one already written; goto {} to make it at the present",
            now(), furthest_, furthest_);
    if (edits_.full()) return fmt::format("this session has made {} edits, as many as it keeps", EditLog::kKept);
    return std::nullopt;
}

void Debugger::set_register(Register reg, std::uint16_t value) {
    if (const auto why = edit_refused()) throw std::invalid_argument(*why);
    Edit e{now(), RegisterEdit{reg, value}};
    apply(machine_, e);
    edits_.add(std::move(e));
    current_ = machine_.cpu().regs();
    after_edit();
}

// A snapshot after the edit where one can be taken: saving the run then starts from it.
void Debugger::after_edit() {
    if (machine_.quiescent())
        timeline_.record_anew(machine_);
    else
        snapshot_wanted_ = true;
}

void Debugger::write_memory(std::uint32_t at, std::span<const std::uint8_t> bytes) {
    if (const auto why = edit_refused()) throw std::invalid_argument(*why);
    if (bytes.empty()) return;
    const std::uint32_t space = machine_.address_space();
    if (at >= space || bytes.size() > space - at)
        throw std::invalid_argument(space > kAddressSpace
                                        ? "the bytes would go past the end of the address space"
                                        : "the bytes would go past the end of the 1 MB address space");
    const std::uint32_t end = at + static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t rom = machine_.memory().rom_start();
    if (end > rom && at < kAddressSpace)
        throw std::invalid_argument(
            fmt::format("{:05X}h-{:05X}h is ROM: the program cannot write there, nor can the debugger",
                        std::max(at, rom), std::min(end, kAddressSpace) - 1));
    Edit e{now(), MemoryEdit{at, {bytes.begin(), bytes.end()}}};
    apply(machine_, e);
    edits_.add(std::move(e));
    after_edit();
}

void Debugger::on_breakpoint(std::uint32_t linear) {
    const std::size_t steps = scenario_ ? scenario_->steps_delivered() : 0;
    ForwardingSource::on_breakpoint(linear);
    for (auto& p : points_)
        if (p.armed && p.watch->breakpoint(linear)) point_reached(p);
    after_inner_event(steps);
}

void Debugger::on_tick() {
    const std::size_t steps = scenario_ ? scenario_->steps_delivered() : 0;
    ForwardingSource::on_tick();
    for (auto& p : points_) {
        if (p.armed) {
            p.watch->tick();
        } else if (const Breakpoint* b = find(p.id); b && !screen_shows(machine_.screen(), b->point.text)) {
            p.armed = true;
        }
    }
    after_inner_event(steps);
}

void Debugger::on_printed() {
    const std::size_t steps = scenario_ ? scenario_->steps_delivered() : 0;
    ForwardingSource::on_printed();
    for (auto& p : points_)
        if (p.armed && p.watch->printed()) point_reached(p);
    after_inner_event(steps);
}

void Debugger::on_printer_call() {
    const std::size_t steps = scenario_ ? scenario_->steps_delivered() : 0;
    ForwardingSource::on_printer_call();
    for (auto& p : points_)
        if (p.armed && p.watch->printer_call()) point_reached(p);
    after_inner_event(steps);
}

void Debugger::breakpoint_reached(std::uint32_t linear) {
    if (target_ && linear == target_->linear) {
        const auto& r = machine_.cpu().regs();
        if (r.ss() == target_->ss && r.sp() >= target_->sp) {
            arrived_ = true;
            if (mode_ == Mode::Running) machine_.pause();
        }
    }
    for (const auto& b : breakpoints_)
        if (b.kind == Breakpoint::Kind::Code && b.linear == linear) hit(b.id);
}

void Debugger::interrupt_entered(std::uint8_t vector) {
    if (halt_wait_ && mode_ == Mode::Running) machine_.pause();
    const auto& r = machine_.cpu().regs();
    for (const auto& b : breakpoints_)
        if (b.kind == Breakpoint::Kind::Interrupt && b.vector == vector && (!b.ah || *b.ah == r.ah()) &&
            (!b.al || *b.al == r.al()))
            hit(b.id);
}


// ---------------------------------------------------------------- running

std::uint64_t Debugger::limit_for(std::uint64_t wanted) const { return std::min(wanted, config_.budget); }

void Debugger::note_furthest() { furthest_ = std::max(furthest_, now()); }

void Debugger::keep_snapshots() {
    if (now() < furthest_ || !(snapshot_wanted_ || timeline_.due(now()))) return;
    if (!machine_.quiescent()) {
        machine_.pause_when_quiescent();
        return;
    }
    timeline_.record(machine_);
    snapshot_wanted_ = false;
}

// A change of the host's files cannot be taken back: the past before it is out of reach, and
// the first quiescent boundary after it is where going back can go again.
void Debugger::see_host_changes() {
    const auto& change = machine_.last_host_change();
    if (!change || change->serial == host_changes_seen_) return;
    host_changes_seen_ = change->serial;
    forbid_before(change->at, fmt::format("the program {} at instruction {}, and a drive's files are not taken back",
                                          change->what, change->at));
    snapshot_wanted_ = true;
}

void Debugger::forbid_before(std::uint64_t count, std::string reason) {
    timeline_.forget_before(count);
    horizon_ = std::move(reason);
}

std::optional<std::string> Debugger::unreachable(std::uint64_t count) const {
    if (count >= now() && !(count == now() && machine_.outcome())) return std::nullopt;
    if (timeline_.at_or_before(count)) return std::nullopt;
    const std::uint64_t earliest = timeline_.size() ? timeline_.snapshots().front().instructions : now();
    return fmt::format("cannot go back before instruction {}: {}", earliest,
                       horizon_.empty() ? std::string("the run's first snapshot is there") : horizon_);
}

bool Debugger::interrupted() {
    if (!config_.keep_going || config_.keep_going()) return false;
    interrupted_ = true;
    return true;
}

void Debugger::advance(std::uint64_t limit, bool conditions) {
    limit = limit_for(limit);
    mode_ = conditions ? Mode::Running : Mode::Idle;
    while (!machine_.outcome() && now() < limit) {
        keep_snapshots();
        machine_.run_for(std::min(limit - now(), timeline_.interval()));
        note_furthest();
        see_host_changes();
        if (conditions && (!hits_.empty() || arrived_ || halt_ended())) break;
        if (interrupted()) break;
    }
    if (!machine_.outcome() && now() >= config_.budget) stop_for_budget();
    mode_ = Mode::Idle;
}

void Debugger::stop_for_budget() {
    machine_.stop(Outcome::Verdict::Budget,
                  config_.budget_message
                      ? config_.budget_message()
                      : fmt::format("the program was stopped after {} instructions (--max-instructions)", now()));
}

bool Debugger::halt_ended() const { return halt_wait_ && !machine_.cpu().halted(); }

Stop Debugger::done(Stop s) {
    if (listener_ && depth_ == 1) listener_(s);
    return s;
}

Stop Debugger::settle_and_stop(std::string reason) {
    mode_ = Mode::Settling;
    machine_.settle();
    mode_ = Mode::Idle;
    Stop s;
    s.instructions = now();
    s.ended = machine_.outcome().has_value();
    s.breakpoints = hits_;
    for (const int id : hits_)
        if (Breakpoint* b = find(id)) ++b->hits;
    if (!hits_.empty()) {
        reason.clear();
        for (const int id : hits_) {
            const Breakpoint* b = find(id);
            if (!reason.empty()) reason += ", ";
            reason += fmt::format("breakpoint {} ({})", id, b ? b->text : "removed");
        }
    }
    if (interrupted_ && hits_.empty() && !machine_.outcome()) {
        reason = fmt::format("interrupted at instruction {} before it got there", now());
        s.interrupted = true;
    }
    if (s.ended) {
        const Outcome& o = *machine_.outcome();
        reason = o.verdict == Outcome::Verdict::Exited
                     ? fmt::format("the program ended: exit code {}, termination type {}", o.exit_code,
                                   static_cast<int>(o.type))
                     : fmt::format("the run ended: {}", o.message);
    }
    s.reason = std::move(reason);
    if (!hits_.empty()) {
        s.watched_address = watched_address_;
        s.watched_access = watched_access_;
    }
    watched_address_.reset();
    hits_.clear();
    previous_ = current_;
    current_ = machine_.cpu().regs();
    return s;
}

void Debugger::begin() {
    hits_.clear();
    watched_address_.reset();
    interrupted_ = false;
    arrived_ = false;
    halt_wait_ = false;
    target_.reset();
}

Stop Debugger::step_one() {
    begin();
    if (machine_.outcome()) return settle_and_stop("");
    if (machine_.cpu().halted()) {
        // The wait ends with the next interrupt: stop at its handler.
        std::array<bool, 256> watched{};
        for (int v = 0; v < 256; ++v) machine_.watch_interrupt(static_cast<std::uint8_t>(v), true);
        (void)watched;
        halt_wait_ = true;
        advance(UINT64_MAX, true);
        halt_wait_ = false;
        for (int v = 0; v < 256; ++v) machine_.watch_interrupt(static_cast<std::uint8_t>(v), false);
        for (auto& b : breakpoints_)
            if (b.kind == Breakpoint::Kind::Interrupt) machine_.watch_interrupt(b.vector, true);
        return settle_and_stop("the wait for an interrupt ended");
    }
    advance(now() + 1, true);
    return settle_and_stop("stepped");
}

Stop Debugger::step(std::uint64_t n) {
    const Nested nested(*this);
    Stop s;
    for (std::uint64_t i = 0; i < n; ++i) {
        s = step_one();
        if (s.ended || !s.breakpoints.empty() || s.interrupted || cut_short(s, i + 1, n, "steps")) break;
    }
    return done(s);
}

// Between the steps of a movement of N: whoever drives the debugger may end it there.
bool Debugger::cut_short(Stop& s, std::uint64_t done_so_far, std::uint64_t n, std::string_view what) {
    if (done_so_far >= n || !config_.keep_going || config_.keep_going()) return false;
    s.interrupted = true;
    s.reason = fmt::format("interrupted at instruction {}, after {} of the {} {}", now(), done_so_far, n, what);
    return true;
}

// Whether settle() just entered a hardware interrupt on top of `before`.
bool Debugger::interrupt_entered_over(const cpu::Registers& before) const {
    const auto& r = machine_.cpu().regs();
    return r.ss() == before.ss() && r.sp() == static_cast<std::uint16_t>(before.sp() - 6) &&
           machine_.memory().read16(r.ss(), r.sp()) == before.ip &&
           machine_.memory().read16(r.ss(), static_cast<std::uint16_t>(r.sp() + 2)) == before.cs();
}

Stop Debugger::run_until_address(std::uint16_t cs, std::uint16_t ip, std::uint16_t ss, std::uint16_t sp,
                                 std::string reason) {
    begin();
    target_ = Target{machine_.memory().at(cs, ip), ss, sp};
    machine_.watch_code(target_->linear, true);
    advance(UINT64_MAX, true);
    machine_.watch_code(target_->linear, false);
    const bool arrived = arrived_;
    target_.reset();
    return settle_and_stop(arrived ? std::move(reason) : "stopped on the way");
}

Stop Debugger::next_one() {
    if (machine_.outcome()) return step_one();
    const auto& r = machine_.cpu().regs();
    const Instruction insn = decode(machine_.memory(), r.cs(), r.ip, machine_.cpu().model());
    if (insn.steps_over())
        return run_until_address(r.cs(), static_cast<std::uint16_t>(r.ip + insn.length), r.ss(), r.sp(),
                                 "stepped over");
    // One instruction; an interrupt that comes meanwhile runs to its end.
    begin();
    advance(now() + 1, true);
    if (!hits_.empty() || machine_.outcome()) return settle_and_stop("stepped");
    const cpu::Registers before = machine_.cpu().regs();
    mode_ = Mode::Settling;
    machine_.settle();
    mode_ = Mode::Idle;
    if (!hits_.empty() || !interrupt_entered_over(before)) return settle_and_stop("stepped");
    return run_until_address(before.cs(), before.ip, before.ss(), before.sp(), "stepped over an interrupt");
}

Stop Debugger::next(std::uint64_t n) {
    const Nested nested(*this);
    Stop s;
    for (std::uint64_t i = 0; i < n; ++i) {
        s = next_one();
        if (s.ended || !s.breakpoints.empty() || s.interrupted || s.reason == "stopped on the way" ||
            cut_short(s, i + 1, n, "steps"))
            break;
    }
    return done(s);
}

Stop Debugger::finish() {
    const Nested nested(*this);
    const auto& r = machine_.cpu().regs();
    const std::uint16_t ss = r.ss();
    const std::uint16_t sp = r.sp();
    if (decode(machine_.memory(), r.cs(), r.ip, machine_.cpu().model()).returns()) return done(step_one());
    begin();
    mode_ = Mode::Running;
    std::uint64_t since_snapshot = 0;
    while (!machine_.outcome() && now() < config_.budget) {
        if (++since_snapshot >= 4096) {
            since_snapshot = 0;
            if (machine_.quiescent()) keep_snapshots();
            if (interrupted()) break;
        }
        // A CALL, INT or REP string instruction of the routine itself runs at full speed to the
        // instruction after it, as next does; only the routine's own instructions go one by one.
        const auto& c = machine_.cpu().regs();
        const Instruction insn = decode(machine_.memory(), c.cs(), c.ip, machine_.cpu().model());
        const bool loop = insn.opcode >= 0xE0 && insn.opcode <= 0xE2;  // its body may hold the return
        if (insn.steps_over() && !loop && c.ss() == ss && c.sp() >= sp) {
            target_ =
                Target{machine_.memory().at(c.cs(), static_cast<std::uint16_t>(c.ip + insn.length)), c.ss(), c.sp()};
            arrived_ = false;
            machine_.watch_code(target_->linear, true);
            advance(UINT64_MAX, true);
            machine_.watch_code(target_->linear, false);
            target_.reset();
            if (!hits_.empty() || !arrived_ || interrupted_ || machine_.outcome()) break;
        } else {
            mode_ = Mode::Running;
            machine_.run_for(1);
            mode_ = Mode::Settling;
            machine_.settle();
            note_furthest();
            see_host_changes();
            if (!hits_.empty()) break;
        }
        const auto& q = machine_.cpu().regs();
        if (q.ss() == ss && q.sp() >= sp && decode(machine_.memory(), q.cs(), q.ip, machine_.cpu().model()).returns())
            break;
    }
    mode_ = Mode::Idle;
    if (!machine_.outcome() && now() >= config_.budget) stop_for_budget();
    return done(settle_and_stop("at the return of the routine"));
}

Stop Debugger::leave_rom() {
    const Nested nested(*this);
    const auto in_rom = [&] {
        const auto& r = machine_.cpu().regs();
        return linear(r.cs(), r.ip) >= machine_.memory().rom_start() || r.cs() == dosmem::kSegment;
    };
    if (!in_rom()) return refused("in the program already");
    begin();
    for (std::uint64_t steps = 0;; ++steps) {
        if (machine_.cpu().halted())
            return done(settle_and_stop(
                "the PC waits in the ROM for an interrupt (the program waits for input): stopped there"));
        if (steps % 4096 == 4095 && interrupted()) return done(settle_and_stop(""));
        Stop s = step_one();
        if (s.ended || !s.breakpoints.empty()) return done(s);
        if (!in_rom()) {
            s.reason = "on to the program's next instruction";
            return done(s);
        }
    }
}

Stop Debugger::run() {
    const Nested nested(*this);
    begin();
    advance(UINT64_MAX, true);
    return done(settle_and_stop("stopped"));
}

Stop Debugger::run_to_end() {
    const Nested nested(*this);
    begin();
    advance(UINT64_MAX, false);
    return done(settle_and_stop(""));
}

std::optional<Stop> Debugger::run_slice(std::uint64_t n) {
    const Nested nested(*this);
    begin();
    advance(now() + n, true);
    if (hits_.empty() && !halt_ended()) return std::nullopt;
    return done(settle_and_stop("stopped"));
}

Stop Debugger::until(const script::Point& point) {
    const Nested nested(*this);
    Breakpoint b;
    b.kind = Breakpoint::Kind::Point;
    b.point = point;
    b.text = "until";
    const int id = add(b);
    begin();
    advance(UINT64_MAX, true);
    const bool reached = std::find(hits_.begin(), hits_.end(), id) != hits_.end();
    std::erase(hits_, id);
    remove(id);
    --next_id_;
    return done(settle_and_stop(reached ? "the point was reached" : "stopped on the way"));
}

// ---------------------------------------------------------------- back in time

void Debugger::restore_at_or_before(std::uint64_t count) {
    const MachineSnapshot* s = timeline_.at_or_before(count);
    if (!s) throw std::logic_error("no snapshot at or before the target");
    machine_.restore(*s);
    arm_points();
}

// A movement that cannot be made: the machine stays where it is.
Stop Debugger::refused(std::string reason, bool history_begins) {
    Stop s;
    s.instructions = now();
    s.ended = machine_.outcome().has_value();
    s.reason = std::move(reason);
    s.history_begins = history_begins;
    return done(s);
}

Stop Debugger::go_to(std::uint64_t count) {
    const Nested nested(*this);
    if (const auto why = unreachable(count)) return refused(*why);
    begin();
    if (count < now() || (count == now() && machine_.outcome())) restore_at_or_before(count);
    advance(count, false);
    return done(settle_and_stop(fmt::format("at instruction {}", now())));
}

Stop Debugger::back(std::uint64_t n) {
    const Nested nested(*this);
    const std::uint64_t earliest = timeline_.size() ? timeline_.snapshots().front().instructions : now();
    if (now() <= earliest) {
        if (!horizon_.empty()) return refused(*unreachable(now() - 1), true);
        Stop s = settle_and_stop("at the start of the run");
        s.history_begins = true;
        return done(s);
    }
    const bool clipped = n > now() - earliest && !horizon_.empty();
    const std::uint64_t target = now() - std::min(n, now() - earliest);
    Stop s = go_to(target);
    s.reason = clipped ? fmt::format("stepped back as far as it can go: {}", horizon_) : "stepped back";
    s.history_begins = now() <= earliest;
    return done(s);
}

// The stop conditions met in [from, to), as (count, breakpoint) pairs, by re-executing from the
// latest snapshot at or before `from`.
std::vector<std::pair<std::uint64_t, int>> Debugger::scan(std::uint64_t from, std::uint64_t to) {
    restore_at_or_before(from);
    scan_hits_.clear();
    mode_ = Mode::Scanning;
    const std::uint64_t limit = limit_for(to);
    while (!machine_.outcome() && now() < limit) {
        machine_.run_for(limit - now());
        for (const int id : scan_after_) scan_hits_.emplace_back(now(), id);
        scan_after_.clear();
    }
    mode_ = Mode::Idle;
    std::vector<std::pair<std::uint64_t, int>> found;
    for (const auto& h : scan_hits_)
        if (h.first >= from && h.first < to) found.push_back(h);
    scan_hits_.clear();
    return found;
}

Stop Debugger::reverse() {
    const Nested nested(*this);
    if (timeline_.size() == 0) return refused(*unreachable(now() - std::min<std::uint64_t>(now(), 1)), true);
    const std::uint64_t here = now();
    const auto& snaps = timeline_.snapshots();
    std::uint64_t hi = here;
    while (hi > snaps.front().instructions) {
        const MachineSnapshot* s = timeline_.before(hi);
        const std::uint64_t lo = s->instructions;
        const auto found = scan(lo, hi);
        if (!found.empty()) {
            const std::uint64_t target = std::max_element(found.begin(), found.end())->first;
            Stop stop = go_to(target);
            // The conditions met there, as a forward run would have reported them.
            std::vector<int> ids;
            for (const auto& [count, id] : found)
                if (count == target && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            for (const int id : stop.breakpoints)
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            stop.breakpoints = ids;
            // A watch met there: gdb hears of it as of a watchpoint (at the watch's first byte).
            for (const int id : ids)
                if (const Breakpoint* b = find(id); b && b->kind == Breakpoint::Kind::Watch && !stop.watched_address) {
                    stop.watched_address = b->linear;
                    stop.watched_access = b->access;
                }
            stop.reason.clear();
            for (const int id : ids) {
                const Breakpoint* b = find(id);
                if (!stop.reason.empty()) stop.reason += ", ";
                stop.reason += fmt::format("breakpoint {} ({})", id, b ? b->text : "removed");
            }
            stop.reason = "back to " + stop.reason;
            return done(stop);
        }
        hi = lo;
    }
    Stop s = go_to(snaps.front().instructions);
    s.reason = horizon_.empty() ? "no stop condition before: at the start of the run"
                                : fmt::format("no stop condition before, as far back as it can go: {}", horizon_);
    s.history_begins = true;
    return done(s);
}

}  // namespace pc::debug
