// Figures that every host computes alike: thread counts, priors and the
// variance smoothing. One definition here keeps the hosts' bits equal.
#include "vesk_c.h"

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>

namespace {

int usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online < 1 << 20 ? online : 1 << 20) : 1;
}

// Sum of at(0), ..., at(m - 1) as numpy's add.reduce forms it for
// contiguous data: blocks of eight partial sums up to 128 values, halves
// (a multiple of eight first) beyond.
template <class At>
double pairwise_sum(const At& at, std::ptrdiff_t lo, std::ptrdiff_t m)
{
    if (m < 8) {
        double r = 0.0;
        for (std::ptrdiff_t i = 0; i < m; ++i)
            r += at(lo + i);
        return r;
    }
    if (m <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = at(lo + j);
        std::ptrdiff_t i = 8;
        for (; i < m - (m % 8); i += 8)
            for (int j = 0; j < 8; ++j)
                r[j] += at(lo + i + j);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < m; ++i)
            res += at(lo + i);
        return res;
    }
    std::ptrdiff_t half = m / 2;
    half -= half % 8;
    return pairwise_sum(at, lo, half) + pairwise_sum(at, lo + half, m - half);
}

// The reduction starts from 0 (so a sum of -0.0 is 0.0, as numpy's) and
// adds the pairwise sums of consecutive pieces of 8192 values, the size of
// numpy's reduction buffer.
template <class At>
double sum_of(const At& at, std::ptrdiff_t m)
{
    const std::ptrdiff_t piece = 8192;
    double r = 0.0;
    for (std::ptrdiff_t lo = 0; lo < m; lo += piece)
        r += pairwise_sum(at, lo, m - lo < piece ? m - lo : piece);
    return r;
}

}  // namespace

extern "C" {

void veskthreadswrap(const int* requested, const int* work, int* threads)
{
    const int cpus = usable_cpus();
    const long long r = *requested;
    long long t = 0;
    if (r > 0)
        t = r;
    else if (r < 0 && r >= -static_cast<long long>(cpus))
        t = cpus + 1 + r;
    if (t > 0) {
        const long long tasks = *work > 0 ? *work : 1;
        if (t > tasks)
            t = tasks;
        if (t > 2LL * cpus)
            t = 2LL * cpus;
    }
    threads[0] = static_cast<int>(t);
    threads[1] = cpus;
}

void veskpriorswrap(const int* K, const int* counts, const int* mode, const double* given,
                    double* priors)
{
    const int NK = *K;
    if (*mode == 0) {
        long long n = 0;
        for (int k = 0; k < NK; ++k)
            n += counts[k];
        for (int k = 0; k < NK; ++k)
            priors[k] = static_cast<double>(counts[k]) / static_cast<double>(n);
    } else if (*mode == 1) {
        for (int k = 0; k < NK; ++k)
            priors[k] = 1.0 / NK;
    } else {
        double largest = given[0];
        for (int k = 1; k < NK; ++k)
            if (given[k] > largest)
                largest = given[k];
        for (int k = 0; k < NK; ++k)
            priors[k] = given[k] / largest;
        const double total = sum_of([priors](std::ptrdiff_t k) { return priors[k]; }, NK);
        for (int k = 0; k < NK; ++k)
            priors[k] = priors[k] / total;
    }
}

void vesksmoothingwrap(const int* n, const int* p, const double* x, const double* smoothing,
                       double* epsilon)
{
    const int N = *n, P = *p;
    const double f = *smoothing;
    if (f == 0.0 || P <= 0) {
        *epsilon = 0.0;
        return;
    }
    // The mean, then the mean of the squared deviations from it, of each
    // column; a NaN variance is the largest.
    double largest = -HUGE_VAL;
    for (int j = 0; j < P; ++j) {
        const double* col = x + static_cast<std::ptrdiff_t>(j) * N;
        const double mean = sum_of([col](std::ptrdiff_t i) { return col[i]; }, N) / N;
        const double var = sum_of(
                               [col, mean](std::ptrdiff_t i) {
                                   const double e = col[i] - mean;
                                   return e * e;
                               },
                               N) /
                           N;
        if (var != var) {
            largest = var;
            break;
        }
        if (var > largest)
            largest = var;
    }
    *epsilon = f * largest;
}

}  // extern "C"
