// The layout of what an Archive writes, without the values: walked over the same fields() lists,
// each member gives a descriptor of its type and size (u2 for a 16-bit number, b a flag, s a
// string, v(...) a vector of what is in the brackets, {...} a struct's fields), so two builds
// whose archives could not read each other's bytes have different shapes. What a saved-state
// file's format number stands for is pinned by these shapes (tests/state).
//
// A container's elements are described once, from a default element, whatever it holds now;
// a member written only under a condition (a field that means nothing in some state) is
// described as the object walked has it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace pc::state {

class Shape {
public:
    // One member walked at the top (a room), by its type's name, with its shape.
    struct Part {
        std::string name;
        std::string shape;
    };

    bool reading() const { return false; }

    template <class T>
    Shape& operator()(T& value) {
        const bool top = depth_ == 0;
        if (top) parts_.push_back({type_name<T>(), {}});
        ++depth_;
        walk(value);
        --depth_;
        return *this;
    }
    template <class T>
    Shape& log(std::vector<T>& /*v*/) {
        out() += "l(";
        element<T>();
        out() += ')';
        return *this;
    }
    void raw(void*, std::size_t size) { tag('r', size); }
    std::size_t count(std::size_t n, std::size_t) {
        out() += 'n';
        return n;
    }

    const std::vector<Part>& parts() const { return parts_; }

private:
    template <class T>
    static constexpr bool kHasFields = requires(T& v, Shape& s) {
        v.fields(s);
    };

    std::string& out() {
        if (parts_.empty()) parts_.push_back({"", {}});
        return parts_.back().shape;
    }
    // A letter and a number: a type and its size, or an array and its length.
    void tag(char letter, std::size_t n) {
        std::string& o = out();
        o += letter;
        o += std::to_string(n);
    }

    template <class T>
    static std::string type_name() {
        const char* raw = typeid(T).name();
#if __has_include(<cxxabi.h>)
        int status = 0;
        char* readable = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        if (status == 0 && readable) {
            std::string name = readable;
            std::free(readable);
            return name;
        }
#endif
        return raw;
    }

    template <class T>
    void element() {
        T e{};
        walk(e);
    }

    template <class T>
    void walk(T& v) {
        if constexpr (kHasFields<T>) {
            out() += '{';
            v.fields(*this);
            out() += '}';
        } else if constexpr (std::is_same_v<T, bool>) {
            out() += 'b';
        } else if constexpr (std::is_enum_v<T>) {
            tag('e', sizeof(T));
        } else if constexpr (std::is_floating_point_v<T>) {
            tag('f', sizeof(T));
        } else if constexpr (std::is_integral_v<T>) {
            tag(std::is_signed_v<T> ? 'i' : 'u', sizeof(T));
        } else {
            walk_container(v);
        }
    }
    template <class T, std::size_t N>
    void walk_container(std::array<T, N>&) {
        tag('[', N);
        out() += ':';
        element<T>();
        out() += ']';
    }
    template <class T, std::size_t N>
    void walk_container(T (&)[N]) {
        tag('[', N);
        out() += ':';
        element<T>();
        out() += ']';
    }
    template <class T>
    void walk_container(std::vector<T>&) {
        out() += "v(";
        element<T>();
        out() += ')';
    }
    template <class T>
    void walk_container(std::deque<T>&) {
        out() += "d(";
        element<T>();
        out() += ')';
    }
    void walk_container(std::string&) { out() += 's'; }
    template <class T>
    void walk_container(std::optional<T>&) {
        out() += "o(";
        element<T>();
        out() += ')';
    }
    template <class A, class B>
    void walk_container(std::pair<A, B>&) {
        out() += "p(";
        element<A>();
        out() += ',';
        element<B>();
        out() += ')';
    }

    std::vector<Part> parts_;
    int depth_ = 0;
};

}  // namespace pc::state
