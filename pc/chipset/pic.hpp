// The 8259A interrupt controller of a PC/XT, as the BIOS and DOS programs use it: eight request
// lines, vectors 08h-0Fh, a mask register at port 21h, non-specific EOI at port 20h, and OCW3
// reads of the request and in-service registers. Fixed priority: IRQ 0 highest.
#pragma once

#include <cstdint>

namespace pc {

class Pic {
public:
    static constexpr std::uint16_t kCommandPort = 0x20;
    static constexpr std::uint16_t kDataPort = 0x21;
    static constexpr std::uint8_t kVectorBase = 0x08;

    // A device raises its line (edge-triggered, as the PC programs the 8259).
    void raise(int irq) { irr_ |= static_cast<std::uint8_t>(1u << irq); }
    void lower(int irq) { irr_ &= static_cast<std::uint8_t>(~(1u << irq)); }

    // True when a request is pending that is unmasked and above every request in service.
    bool interrupt_pending() const { return pending_irq() >= 0; }

    // INTA: the highest pending request goes in service; returns its vector.
    std::uint8_t acknowledge();

    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value);

    std::uint8_t in_service() const { return isr_; }
    std::uint8_t requests() const { return irr_; }
    std::uint8_t mask() const { return imr_; }

    template <class A>
    void fields(A& a) {
        a(irr_)(isr_)(imr_)(read_isr_);
    }

private:
    int pending_irq() const;

    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t imr_ = 0;
    bool read_isr_ = false;  // OCW3 selects which register port 20h reads
};

}  // namespace pc
