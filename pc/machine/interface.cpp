#include "machine/interface.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bios/video.hpp"
#include "cpu/cpu.hpp"
#include "dos/dos.hpp"
#include "machine/forwarding_source.hpp"
#include "memory/memory.hpp"
#include "printer/printer.hpp"

namespace pc {

Machine::~Machine() = default;

std::optional<std::uint32_t> Machine::label_address(std::string_view label, std::int64_t offset) const {
    if (!symbols_) return std::nullopt;
    const auto a = symbols_->find(label);
    if (!a) return std::nullopt;
    const auto segment = static_cast<std::uint16_t>(dos().program_load_segment() + a->paragraph);
    return static_cast<std::uint32_t>((linear(segment, 0) + a->offset + offset) & kAddressMask);
}

std::string Machine::describe_address(std::uint16_t segment, std::uint16_t offset) const {
    std::string text = fmt::format("{:04X}:{:04X}", segment, offset);
    if (!symbols_) return text;
    const std::uint16_t load = dos().program_load_segment();
    const std::int64_t from_load = static_cast<std::int64_t>(linear(segment, offset)) - std::int64_t{load} * 16;
    if (from_load < 0 || from_load > 0xFFFFF) return text;
    // Try each segment of the image the address could lie in: the one the address names first,
    // then the nearest below it (a data label before a code label of an earlier segment).
    std::vector<std::uint16_t> paragraphs;
    for (const auto& [label, where] : symbols_->labels()) {
        (void)label;
        if (std::find(paragraphs.begin(), paragraphs.end(), where.paragraph) == paragraphs.end())
            paragraphs.push_back(where.paragraph);
    }
    const auto own = static_cast<std::int64_t>(segment) - load;
    std::sort(paragraphs.begin(), paragraphs.end(), [&](std::uint16_t a, std::uint16_t b) {
        if ((a == own) != (b == own)) return a == own;
        return a > b;
    });
    for (const std::uint16_t paragraph : paragraphs) {
        const std::int64_t rel = from_load - std::int64_t{paragraph} * 16;
        if (rel < 0 || rel > 0xFFFF) continue;
        const std::string name = symbols_->describe({paragraph, static_cast<std::uint16_t>(rel)});
        if (!name.empty()) return text + " (" + name + ")";
    }
    return text;
}

Outcome Machine::run_to_end(std::uint64_t budget) {
    while (!outcome()) {
        if (cpu().instructions() >= budget) {
            end_run(
                {Outcome::Verdict::Budget, 0, TerminationType::Normal,
                 fmt::format("the program was stopped after {} instructions without ending", cpu().instructions())});
            break;
        }
        run_for(budget - cpu().instructions());
    }
    return *outcome();
}

void Machine::stop(Outcome::Verdict verdict, std::string message) {
    end_run({verdict, 0, TerminationType::Normal, std::move(message)});
}

Channel& Machine::standard_output() {
    return config().streams.output == StandardStreams::Output::Capture ? redirected_output() : console();
}

LostOutput Machine::lost_output() const { return dos().lost_output(); }

std::vector<DanglingVector> Machine::dangling_vectors() const {
    std::vector<DanglingVector> out;
    const auto regions = dos().free_regions();
    for (int n = 0; n < 256; ++n) {
        const std::uint16_t offset = memory().peek16(static_cast<std::uint32_t>(n * 4));
        const std::uint16_t segment = memory().peek16(static_cast<std::uint32_t>(n * 4 + 2));
        if (segment == 0 && offset == 0) continue;
        const std::uint32_t at = linear(segment, offset);
        for (const auto& [begin, end] : regions)
            if (at >= begin && at < end) out.push_back({static_cast<std::uint8_t>(n), segment, offset});
    }
    return out;
}

void Machine::watch_code(std::uint32_t at, bool on) {
    if (on)
        cpu().add_breakpoint(at);
    else
        cpu().remove_breakpoint(at);
    cpu().request_stop();  // a run in progress looks for breakpoints from its next run on
}


void Machine::watch_interrupt(std::uint8_t vector, bool on) { cpu().watch_interrupt(vector, on); }

void Machine::watch_memory(std::uint32_t linear, std::uint32_t size, WriteListener& listener) {
    memory().add_write_listener(linear, size, listener);
}

void Machine::unwatch_memory(WriteListener& listener) { memory().remove_write_listener(listener); }

void Machine::watch_reads(std::uint32_t linear, std::uint32_t size, ReadListener& listener) {
    memory().add_read_listener(linear, size, listener);
}

void Machine::unwatch_reads(ReadListener& listener) { memory().remove_read_listener(listener); }

TextScreen Machine::screen() const { return video().snapshot(); }

Channel& Machine::paper() { return printer().paper(); }

std::uint64_t Machine::instructions() const { return cpu().instructions(); }

std::uint32_t Machine::address_space() const {
    return config().cpu == cpu::Model::I80286 ? kMemorySize : kAddressSpace;
}

ForwardingSource::ForwardingSource(Machine& machine)
    : machine_(machine), inner_(machine.event_source()), layer_(machine.events().push(*this)) {}

void ForwardingSource::on_deadline() {
    if (inner_ && inner_->next_deadline() <= machine_.instructions()) inner_->on_deadline();
}

}  // namespace pc
