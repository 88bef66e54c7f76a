// A fixed-size block of bytes that starts as zeros without being written: calloc hands a block
// this large over as fresh pages from the kernel, which are zero already and cost nothing until
// first touched, so a machine pays for the memory its guest uses rather than for zeroing 1 MiB.
// Copies copy the contents (a snapshot, taking one back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace pc {

template <std::size_t Size>
class ZeroedBlock {
public:
    ZeroedBlock() : bytes_(static_cast<std::uint8_t*>(std::calloc(Size, 1))) {
        if (!bytes_) throw std::bad_alloc();
    }
    ZeroedBlock(const ZeroedBlock& other) : ZeroedBlock() { std::memcpy(data(), other.data(), Size); }
    ZeroedBlock& operator=(const ZeroedBlock& other) {
        if (this != &other) std::memcpy(data(), other.data(), Size);
        return *this;
    }
    ~ZeroedBlock() = default;

    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    static constexpr std::size_t size() { return Size; }
    std::span<const std::uint8_t, Size> span() const { return std::span<const std::uint8_t, Size>(data(), Size); }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
};

}  // namespace pc
