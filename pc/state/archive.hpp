// The state of a running machine as bytes: what a snapshot keeps, what a saved-state file holds
// and what tests compare.
//
// Every room that changes while the machine runs lists its changing members once, in a member
// template `template <class A> void fields(A& a) { a(x_)(y_)...; }`. One Archive walks that list
// either way: writing appends each member's bytes, reading puts them back in the same order. A
// member that is itself a struct with fields(), a vector, a deque, an optional, an array or a
// string is walked element by element. Reading checks every length against what is left, so a
// damaged file gives a clear error, never a wild allocation.
//
// A log (what a run has produced so far: output bytes, paper, trace lines) only grows. A snapshot
// keeps its length alone, and going back to the snapshot cuts it back to that length: the rest is
// produced again, identically, when the run goes forward. A full archive (a saved-state file)
// keeps the log's contents.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pc::state {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Archive;

template <class T>
concept HasFields = requires(T& v, Archive& a) {
    v.fields(a);
};

class Archive {
public:
    enum class Logs { Length, Contents };
    // An archive that writes.
    explicit Archive(Logs logs = Logs::Length) : full_logs_(logs == Logs::Contents) {}
    // An archive that reads `bytes` (which must outlive it).
    explicit Archive(std::span<const std::uint8_t> bytes, Logs logs = Logs::Length)
        : reading_(true), full_logs_(logs == Logs::Contents), in_(bytes) {}

    bool reading() const { return reading_; }
    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }
    std::size_t remaining() const { return in_.size() - at_; }
    bool done() const { return !reading_ || at_ == in_.size(); }

    template <class T>
    Archive& operator()(T& value) {
        walk(value);
        return *this;
    }

    template <class T>
    Archive& log(std::vector<T>& v) {
        if (full_logs_) {
            walk(v);
            return *this;
        }
        const std::size_t n = count(v.size(), 0);
        if (reading_) {
            if (n > v.size()) throw Error("a snapshot can only take a log back, not forward");
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
        }
        return *this;
    }

    // Raw bytes, as they are in memory (none for an empty vector, whose data may be null).
    void raw(void* data, std::size_t size) {
        if (size == 0) return;
        if (!reading_) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            out_.insert(out_.end(), p, p + size);
            return;
        }
        if (size > remaining()) throw Error("the saved state ends too early");
        std::memcpy(data, in_.data() + at_, size);
        at_ += size;
    }
    // A count of elements that follow, each at least `element_size` bytes when read back.
    std::size_t count(std::size_t n, std::size_t element_size) {
        std::uint64_t v = n;
        raw(&v, sizeof v);
        if (reading_ && (element_size == 0 ? v > (1u << 24) : v > remaining() / element_size))
            throw Error("the saved state names more data than it holds");
        return static_cast<std::size_t>(v);
    }

private:
    template <class T>
    void walk(T& v) {
        if constexpr (HasFields<T>) {
            v.fields(*this);
        } else if constexpr (std::is_same_v<T, bool>) {
            std::uint8_t b = v ? 1 : 0;
            raw(&b, 1);
            if (b > 1) throw Error("the saved state holds a damaged flag");
            v = b != 0;
        } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            raw(&v, sizeof v);
        } else {
            walk_container(v);
        }
    }
    template <class T, std::size_t N>
    void walk_container(std::array<T, N>& v) {
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
            raw(v.data(), sizeof(T) * N);
        else
            for (auto& e : v) walk(e);
    }
    template <class T, std::size_t N>
    void walk_container(T (&v)[N]) {
        for (auto& e : v) walk(e);
    }
    template <class T>
    void walk_container(std::vector<T>& v) {
        const std::size_t n = count(v.size(), 1);
        if (reading_) v.assign(n, T{});
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
            raw(v.data(), sizeof(T) * n);
        else
            for (auto& e : v) walk(e);
    }
    template <class T>
    void walk_container(std::deque<T>& v) {
        const std::size_t n = count(v.size(), 1);
        if (reading_) v.assign(n, T{});
        for (auto& e : v) walk(e);
    }
    void walk_container(std::string& v) {
        const std::size_t n = count(v.size(), 1);
        if (reading_) v.assign(n, '\0');
        raw(v.data(), n);
    }
    template <class T>
    void walk_container(std::optional<T>& v) {
        bool present = v.has_value();
        walk(present);
        if (reading_) {
            if (present)
                v = T{};
            else
                v.reset();
        }
        if (present) walk(*v);
    }
    template <class A, class B>
    void walk_container(std::pair<A, B>& v) {
        walk(v.first);
        walk(v.second);
    }

    bool reading_ = false;
    bool full_logs_ = false;
    std::vector<std::uint8_t> out_;
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

// The bytes of everything `value` lists.
template <class T>
std::vector<std::uint8_t> to_bytes(T& value, Archive::Logs logs = Archive::Logs::Length) {
    Archive a(logs);
    a(value);
    return a.take();
}

// Puts back what to_bytes() gave; throws Error when the bytes do not fit.
template <class T>
void from_bytes(T& value, std::span<const std::uint8_t> bytes, Archive::Logs logs = Archive::Logs::Length) {
    Archive a(bytes, logs);
    a(value);
    if (!a.done()) throw Error("the saved state holds more than it should");
}

}  // namespace pc::state
