// Decoding of fuzz bytes into consistent inputs for the plain entry points.
//
// The entry points trust their callers, so the decoder always produces
// dimensions and arrays of exactly the sizes the header asks for, and labels
// in 1..K. The values themselves are unrestricted: small integers (ties
// matter to the selection rules), NaN, infinities, signed zeros, the
// extremes of the range and raw bit patterns.
#ifndef VESK_FUZZ_INPUT_H
#define VESK_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace fz {

// A heap array of exactly n elements, so that AddressSanitizer sees any
// access past the end. n may be 0.
template <class T>
struct Array {
    std::unique_ptr<T[]> data;
    std::size_t size = 0;

    Array() : data(new T[0]) {}
    // Filled with the byte 0xA5 so that an element an entry point should
    // have written but did not stands out.
    explicit Array(std::size_t n) : data(new T[n]), size(n)
    {
        if (n)
            std::memset(static_cast<void*>(data.get()), 0xA5, sizeof(T) * n);
    }
    T* get() { return data.get(); }
    const T* get() const { return data.get(); }
    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }
};

template <class T>
Array<T> copy_of(const Array<T>& a)
{
    Array<T> b(a.size);
    if (a.size)
        std::memcpy(static_cast<void*>(b.get()), a.get(), sizeof(T) * a.size);
    return b;
}

// Equal bit for bit, except that any NaN equals any NaN: the compiler may
// swap the operands of a commutative operation, and with them which NaN's
// payload survives.
template <class T>
bool same_bits(const T* a, const T* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, sizeof(T) * n) == 0;
}

inline bool same_bits(const double* a, const double* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!(a[i] != a[i] && b[i] != b[i]) && std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
            return false;
    return true;
}

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

#define FZ_CHECK(cond) \
    do { \
        if (!(cond)) \
            ::fz::fail(#cond); \
    } while (0)

inline double special_double(uint8_t which)
{
    const double inf = std::numeric_limits<double>::infinity();
    static const double table[] = {
        std::numeric_limits<double>::quiet_NaN(),
        inf,
        -inf,
        -0.0,
        0.0,
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        1e154,   // its square overflows
        1e-160,  // its square underflows
        1e300,
        -1e300,
        std::numeric_limits<double>::epsilon(),
        1.0 + std::numeric_limits<double>::epsilon(),
    };
    return table[which % (sizeof(table) / sizeof(table[0]))];
}

// Any double. Most draws are small and finite so that fits and selection
// runs do real work; the rest reach every special value.
inline double any_double(FuzzedDataProvider& in)
{
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 96)
        return static_cast<double>(static_cast<int>(kind % 9) - 4);  // -4..4
    if (kind < 176)
        return in.ConsumeFloatingPointInRange<double>(-8.0, 8.0);
    if (kind < 224)
        return special_double(in.ConsumeIntegral<uint8_t>());
    uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A prior: mostly positive, sometimes zero, negative, NaN or infinite.
inline double any_prior(FuzzedDataProvider& in)
{
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 128)
        return static_cast<double>(1 + kind % 4) / 4.0;
    if (kind < 160)
        return 0.0;
    return any_double(in);
}

// A flag as a host passes it: any int, zero or not.
inline int any_flag(FuzzedDataProvider& in)
{
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 160)
        return 0;
    if (kind < 224)
        return 1;
    static const int others[] = {-1, 2, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max()};
    return others[kind % 4];
}

inline void fill_doubles(FuzzedDataProvider& in, Array<double>& a)
{
    for (std::size_t i = 0; i < a.size; ++i)
        a[i] = any_double(in);
}

// Training data: n x p matrix and labels in 1..K. Classes may be empty or
// hold a single sample.
struct Training {
    int n = 0, p = 0, K = 0;
    Array<double> x;
    Array<int> y;
};

inline Training any_training(FuzzedDataProvider& in, int max_n, int max_p, int max_k)
{
    Training t;
    // K = 0 leaves no label to give, so it comes with n = 0.
    t.K = in.ConsumeIntegralInRange<int>(0, max_k);
    t.n = t.K == 0 ? 0 : in.ConsumeIntegralInRange<int>(0, max_n);
    t.p = in.ConsumeIntegralInRange<int>(0, max_p);
    t.x = Array<double>(static_cast<std::size_t>(t.n) * t.p);
    t.y = Array<int>(t.n);
    // Either labels drawn freely, or a balanced round robin that a short
    // input still decodes into several non-empty classes.
    const bool round_robin = in.ConsumeBool();
    for (int i = 0; i < t.n; ++i)
        t.y[i] = round_robin ? 1 + i % t.K : in.ConsumeIntegralInRange<int>(1, t.K);
    fill_doubles(in, t.x);
    return t;
}

}  // namespace fz

#endif
