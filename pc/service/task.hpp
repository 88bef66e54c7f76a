// Host services that run guest code on their way: C++ coroutines.
//
// A DOS or BIOS service that has to issue an interrupt a program may have taken over (INT 23h,
// INT 24h, INT 29h, INT 16h ...) or wait for the next interrupt, suspends at that point. The
// machine points the CPU at a ROM sequence that does it and traps back; the trap resumes the
// service where it stopped. So the host never runs the CPU from inside a service, and a service
// still reads as straight-line code: `co_await guest.interrupt(0x29)`.
//
// Task<T> is lazy: it starts when awaited (or, for a root task, when the machine starts it), and
// hands its result and any exception to whoever awaits it.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "contract/contract.hpp"
#include "service/coroutine.hpp"

namespace pc {

template <class T = void>
class Task;

// Coroutine frames by size, kept for reuse: a service runs a handful of coroutines for every
// DOS call, and a program that polls DOS in a loop would otherwise ask the heap for each of them.
// A frame given back holds the link to the next one of its size (a list through the frames
// themselves: giving one back or taking one is two stores, and can never fail).
class FramePool {
public:
    FramePool() = default;
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    // Every frame has come back: a coroutine still alive when its owner's pool goes would give
    // its frame back to memory that is gone.
    ~FramePool() {
        DOSPC_EXPECT(in_use_ == 0, "a service coroutine outlived the pool its frame came from");
        for (Free* list : free_) {
            while (list) {
                Free* const next = list->next;
                ::operator delete(list);
                list = next;
            }
        }
    }
    void* allocate(std::size_t bytes) {
        const std::size_t c = size_class(bytes);
        ++in_use_;
        if (c >= kClasses) return ::operator new(bytes);
        if (Free* const f = free_[c]) {
            free_[c] = f->next;
            return f;
        }
        return ::operator new((c + 1) * kGrain);
    }
    void release(void* p, std::size_t bytes) noexcept {
        const std::size_t c = size_class(bytes);
        --in_use_;
        if (c >= kClasses) {
            ::operator delete(p);
            return;
        }
        free_[c] = ::new (p) Free{free_[c]};
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr std::size_t kGrain = 64;
    static constexpr std::size_t kClasses = 64;  // frames up to 4 KiB are kept
    static std::size_t size_class(std::size_t bytes) { return (bytes + kGrain - 1) / kGrain - 1; }
    std::array<Free*, kClasses> free_{};
    std::size_t in_use_ = 0;  // frames given out and not yet back
};

// An owner whose member coroutines take their frames from its pool.
template <class T>
concept HasFramePool = requires(T& owner) {
    { owner.frame_pool() } -> std::same_as<FramePool&>;
};

namespace detail {

struct PromiseBase {
    // Frames carry the pool they came from (or none) in a header in front of them.
    static constexpr std::size_t kHeader = alignof(std::max_align_t);
    template <HasFramePool Owner, class... Args>
    static void* operator new(std::size_t bytes, Owner& owner, Args&&...) {
        FramePool& pool = owner.frame_pool();
        auto* base = static_cast<std::byte*>(pool.allocate(bytes + kHeader));
        *reinterpret_cast<FramePool**>(base) = &pool;
        return base + kHeader;
    }
    static void* operator new(std::size_t bytes) {
        auto* base = static_cast<std::byte*>(::operator new(bytes + kHeader));
        *reinterpret_cast<FramePool**>(base) = nullptr;
        return base + kHeader;
    }
    static void operator delete(void* frame, std::size_t bytes) noexcept {
        auto* base = static_cast<std::byte*>(frame) - kHeader;
        if (FramePool* pool = *reinterpret_cast<FramePool**>(base))
            pool->release(base, bytes + kHeader);
        else
            ::operator delete(base);
    }

    coro::coroutine_handle<> continuation;
    std::exception_ptr error;

    coro::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        coro::coroutine_handle<> await_suspend(coro::coroutine_handle<P> h) noexcept {
            if (auto next = h.promise().continuation) return next;
            return coro::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = coro::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // Awaiting a task runs it until it suspends on guest work or finishes.
    bool await_ready() const noexcept { return false; }
    coro::coroutine_handle<> await_suspend(coro::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() {
        auto& p = handle_.promise();
        if (p.error) std::rethrow_exception(p.error);
        if constexpr (!std::is_void_v<T>) return std::move(*p.value);
    }

    // For the machine, which owns root tasks.
    void start() { handle_.resume(); }
    bool done() const { return !handle_ || handle_.done(); }
    std::exception_ptr error() const { return handle_ ? handle_.promise().error : nullptr; }

private:
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_{};
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>{coro::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>{coro::coroutine_handle<Promise<void>>::from_promise(*this)};
}
}  // namespace detail

}  // namespace pc
