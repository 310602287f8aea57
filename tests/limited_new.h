// A replaceable global operator new with an adjustable ceiling, so that a
// test can make one particular allocation fail the way an exhausted heap
// does (std::bad_alloc) without asking the system for terabytes. Every
// allocation goes through malloc/free, so the leak checker still sees
// everything. Include from exactly one translation unit of a test program.
//
//   { LimitAllocations guard(256); ... }   // requests above 256 bytes fail
//   limited_new::refused()                  // how many requests failed
#ifndef VESK_TESTS_LIMITED_NEW_H
#define VESK_TESTS_LIMITED_NEW_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// new and delete are paired through malloc and free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace limited_new {
inline std::atomic<std::size_t>& ceiling()
{
    static std::atomic<std::size_t> c{SIZE_MAX};
    return c;
}
inline std::atomic<long>& refused_count()
{
    static std::atomic<long> r{0};
    return r;
}
inline long refused() { return refused_count().load(); }
}  // namespace limited_new

struct LimitAllocations {
    explicit LimitAllocations(std::size_t bytes) { limited_new::ceiling() = bytes; }
    ~LimitAllocations() { limited_new::ceiling() = SIZE_MAX; }
    LimitAllocations(const LimitAllocations&) = delete;
    LimitAllocations& operator=(const LimitAllocations&) = delete;
};

void* operator new(std::size_t n)
{
    if (n > limited_new::ceiling().load()) {
        ++limited_new::refused_count();
        throw std::bad_alloc();
    }
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif
