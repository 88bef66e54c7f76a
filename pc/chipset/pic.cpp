#include "chipset/pic.hpp"

namespace pc {

int Pic::pending_irq() const {
    const std::uint8_t candidates = irr_ & static_cast<std::uint8_t>(~imr_);
    for (int irq = 0; irq < 8; ++irq) {
        const auto bit = static_cast<std::uint8_t>(1u << irq);
        if (isr_ & bit) return -1;  // a request of this priority or higher is in service
        if (candidates & bit) return irq;
    }
    return -1;
}

std::uint8_t Pic::acknowledge() {
    const int irq = pending_irq();
    if (irq < 0) return kVectorBase + 7;  // spurious: the 8259 answers with IRQ 7
    irr_ &= static_cast<std::uint8_t>(~(1u << irq));
    isr_ |= static_cast<std::uint8_t>(1u << irq);
    return static_cast<std::uint8_t>(kVectorBase + irq);
}

std::uint8_t Pic::read(std::uint16_t port) const {
    if (port == kDataPort) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
    if (port == kDataPort) {
        imr_ = value;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) read_isr_ = (value & 0x01) != 0;
        return;
    }
    if ((value & 0x18) == 0x00) {  // OCW2
        const std::uint8_t command = value >> 5;
        if (command == 0x1) {  // non-specific EOI: the highest request in service ends
            for (int irq = 0; irq < 8; ++irq) {
                const auto bit = static_cast<std::uint8_t>(1u << irq);
                if (isr_ & bit) {
                    isr_ &= static_cast<std::uint8_t>(~bit);
                    break;
                }
            }
        } else if (command == 0x3) {  // specific EOI
            isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
        }
        return;
    }
    // ICW1..4: the BIOS set-up is fixed here; a program re-initialising the 8259 gets the same.
}

}  // namespace pc
