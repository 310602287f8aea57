// Allocation-failure test of forward selection.
//
// Every form of the global operator new and new[] is replaced so that,
// once armed, the k-th allocation fails. For each configuration (both
// criteria, table on and off, both models, fixed and automatic mode) a
// counting run finds the number N of allocations one selection run makes;
// then for every k = 1..N:
//   - vesk raises std::bad_alloc,
//   - veskwrap returns the failure signal (flags 0, NaN in slot 1 of both
//     records) and veskpathwrap does too, with a path of zeros,
//   - no allocation outlives the failed call (live count unchanged; the
//     leak sanitizer checks the whole process at the end),
//   - the next run gives the normal result, bit for bit.
// The candidate scan (veskscanwrap) is tested the same way, on the data and
// on a block wider than the scan's internal chunk: every failure gives its
// signal (every error count -3, every deviance NaN) and leaks nothing.
// The program prints the number of allocation points covered and exits
// non-zero on the first violated expectation.
#include "vesk.h"
#include "vesk_c.h"

#include <sanitizer/lsan_interface.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

bool g_armed = false;      // count (and maybe fail) allocations
long long g_count = 0;     // allocations since arming
long long g_fail_at = 0;   // 1-based allocation to fail; 0: none
long long g_live = 0;      // allocations not yet released

void* allocate(std::size_t size, std::size_t align, bool nothrow)
{
    if (g_armed && ++g_count == g_fail_at) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    if (size == 0)
        size = 1;
    void* p;
    if (align > alignof(std::max_align_t))
        p = std::aligned_alloc(align, (size + align - 1) / align * align);
    else
        p = std::malloc(size);
    if (!p) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    ++g_live;
    return p;
}

void release(void* p)
{
    if (p) {
        --g_live;
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, std::size_t(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, std::size_t(a), true);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace {

int g_failures = 0;

#define EXPECT(cond, ...) \
    do { \
        if (!(cond)) { \
            std::fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__); \
            std::fputc('\n', stderr); \
            ++g_failures; \
        } \
    } while (0)

// Three classes in six variables; variables 1..3 separate the classes with
// decreasing strength, the rest are noise, so a run takes several steps.
struct Data {
    int n = 15, p = 6, K = 3;
    std::vector<double> x;
    std::vector<int> y;
    std::vector<double> lmeans, lvars, qmeans, qvars;
    std::vector<int> counts;
    std::vector<double> priors{0.3, 0.3, 0.4};
    std::vector<int> forced, excluded;

    Data()
        : x(n * p), y(n), lmeans(K * p), lvars(p), qmeans(K * p), qvars(K * p), counts(K),
          forced(p, 0), excluded(p, 0)
    {
        unsigned s = 12345;
        auto noise = [&s] {
            s = s * 1103515245u + 12345u;
            return static_cast<double>((s >> 16) % 1000) / 250.0 - 2.0;
        };
        for (int i = 0; i < n; ++i) {
            y[i] = 1 + i % K;
            for (int v = 0; v < p; ++v) {
                const double shift = v < 3 ? (3 - v) * 0.8 * y[i] : 0.0;
                x[i + v * n] = shift + noise();
            }
        }
        dldawrap(&n, &p, &K, x.data(), y.data(), lmeans.data(), lvars.data(), counts.data());
        dqdawrap(&n, &p, &K, x.data(), y.data(), qmeans.data(), qvars.data(), counts.data());
    }
};

struct Config {
    int pooled, deviance, tabulate, loo, c;
};

struct Result {
    std::vector<int> selected;
    std::vector<double> errors, deviances;
    std::vector<int> path;
    long long leaked = 0;  // allocations the call left unreleased
};

int record_length(int c) { return c == 0 ? 1 : (c < 0 ? -c : c); }

// Runs veskwrap (or veskpathwrap) into freshly filled output arrays. The
// arrays are allocated before the allocator is armed.
Result run_wrap(Data& d, const Config& cf, bool with_path, long long fail_at)
{
    const int G = record_length(cf.c);
    Result r{std::vector<int>(d.p, 7), std::vector<double>(G, 7.0), std::vector<double>(G, 7.0),
             std::vector<int>(G, 7)};
    const double* means = cf.pooled ? d.lmeans.data() : d.qmeans.data();
    const double* vars = cf.pooled ? d.lvars.data() : d.qvars.data();
    const long long live = g_live;
    g_count = 0;
    g_fail_at = fail_at;
    g_armed = true;
    if (with_path)
        veskpathwrap(&d.n, &d.p, &d.K, d.x.data(), d.y.data(), means, vars, d.counts.data(),
                     d.priors.data(), d.forced.data(), d.excluded.data(), r.selected.data(),
                     &cf.pooled, &cf.deviance, &cf.tabulate, &cf.loo, &cf.c, r.errors.data(),
                     r.deviances.data(), r.path.data());
    else
        veskwrap(&d.n, &d.p, &d.K, d.x.data(), d.y.data(), means, vars, d.counts.data(),
                 d.priors.data(), d.forced.data(), d.excluded.data(), r.selected.data(),
                 &cf.pooled, &cf.deviance, &cf.tabulate, &cf.loo, &cf.c, r.errors.data(),
                 r.deviances.data());
    g_armed = false;
    r.leaked = g_live - live;
    return r;
}

// Runs the typed vesk; returns true when it raised std::bad_alloc. count
// receives the number of allocations the run attempted.
bool run_typed(Data& d, const Config& cf, long long fail_at, long long& count)
{
    const int G = record_length(cf.c);
    std::vector<int> sel(d.p), cnt(d.counts);
    std::vector<double> err(G), dev(G);
    std::vector<double>& means = cf.pooled ? d.lmeans : d.qmeans;
    std::vector<double>& vars = cf.pooled ? d.lvars : d.qvars;
    bool raised = false;
    {
        const TMatrix<double> train(d.x.data(), d.n, d.p);
        const TVector<int> labels(d.y.data(), d.n);
        const TMatrix<double> mu(means.data(), d.K, d.p);
        const TMatrix<double> s2(vars.data(), cf.pooled ? 1 : d.K, d.p);
        const TVector<int> counts(cnt.data(), d.K);
        const TVector<double> priors(d.priors.data(), d.K);
        const TVector<int> forced(d.forced.data(), d.p), excluded(d.excluded.data(), d.p);
        TVector<int> selected(sel.data(), d.p);
        TVector<double> errors(err.data(), G), deviances(dev.data(), G);
        g_count = 0;
        g_fail_at = fail_at;
        g_armed = true;
        try {
            vesk(train, labels, mu, s2, counts, priors, selected, forced, excluded,
                 cf.deviance != 0, cf.tabulate != 0, cf.loo != 0, cf.c, errors, deviances);
        } catch (const std::bad_alloc&) {
            raised = true;
        }
        g_armed = false;
        count = g_count;
    }
    return raised;
}

bool same(const Result& a, const Result& b, bool with_path)
{
    return a.selected == b.selected &&
           std::memcmp(a.errors.data(), b.errors.data(), a.errors.size() * sizeof(double)) == 0 &&
           std::memcmp(a.deviances.data(), b.deviances.data(),
                       a.deviances.size() * sizeof(double)) == 0 &&
           (!with_path || a.path == b.path);
}

bool is_failure_signal(const Result& r, bool with_path)
{
    for (int s : r.selected)
        if (s != 0)
            return false;
    if (!std::isnan(r.errors[0]) || !std::isnan(r.deviances[0]))
        return false;
    if (with_path)
        for (int v : r.path)
            if (v != 0)
                return false;
    return true;
}

// One scan into fresh outputs; a wide block repeats the data's columns.
struct Scan {
    std::vector<int> errs;
    std::vector<double> devs;
    long long leaked = 0;
    long long count = 0;
};

Scan run_scan(Data& d, int pooled, int deviance, int loo, int width, long long fail_at)
{
    std::vector<double> x, means, vars;
    const std::vector<double>& m0 = pooled ? d.lmeans : d.qmeans;
    const std::vector<double>& v0 = pooled ? d.lvars : d.qvars;
    const int rows = pooled ? 1 : d.K;
    for (int j = 0; j < width; ++j) {
        const int v = j % d.p;
        x.insert(x.end(), d.x.begin() + v * d.n, d.x.begin() + (v + 1) * d.n);
        means.insert(means.end(), m0.begin() + v * d.K, m0.begin() + (v + 1) * d.K);
        vars.insert(vars.end(), v0.begin() + v * rows, v0.begin() + (v + 1) * rows);
    }
    std::vector<double> S(static_cast<size_t>(d.n) * d.K);
    for (int k = 0; k < d.K; ++k)
        for (int i = 0; i < d.n; ++i)
            S[i + k * d.n] = -2.0 * std::log(d.priors[k]);
    std::vector<int> skip(width, 0);
    skip[0] = 1;
    Scan r{std::vector<int>(width, 7), std::vector<double>(width, 7.0)};
    const long long live = g_live;
    g_count = 0;
    g_fail_at = fail_at;
    g_armed = true;
    veskscanwrap(&d.n, &width, &d.K, x.data(), d.y.data(), means.data(), vars.data(),
                 d.counts.data(), S.data(), skip.data(), &pooled, &deviance, &loo, r.errs.data(),
                 r.devs.data());
    g_armed = false;
    r.count = g_count;
    r.leaked = g_live - live;
    return r;
}

bool scan_failed(const Scan& r)
{
    for (size_t j = 0; j < r.errs.size(); ++j)
        if (r.errs[j] != -3 || !std::isnan(r.devs[j]))
            return false;
    return true;
}

bool same_scan(const Scan& a, const Scan& b)
{
    return a.errs == b.errs &&
           std::memcmp(a.devs.data(), b.devs.data(), a.devs.size() * sizeof(double)) == 0;
}

// Every allocation of the scan fails in turn; returns the number of points.
long long scan_allocations(Data& d)
{
    long long covered = 0;
    for (int width : {d.p, 9000})
        for (int pooled : {1, 0})
            for (int deviance : {0, 1})
                for (int loo : {0, 1}) {
                    const Scan normal = run_scan(d, pooled, deviance, loo, width, 0);
                    EXPECT(!scan_failed(normal) && normal.errs[0] == -1 && normal.errs[1] >= -2,
                           "scan run failed");
                    EXPECT(normal.count >= 3, "width=%d: %lld allocations", width, normal.count);
                    for (long long k = 1; k <= normal.count; ++k) {
                        const Scan f = run_scan(d, pooled, deviance, loo, width, k);
                        EXPECT(scan_failed(f), "scan width=%d k=%lld: no failure signal", width,
                               k);
                        EXPECT(f.leaked == 0, "scan k=%lld leaked %lld", k, f.leaked);
                        EXPECT(same_scan(run_scan(d, pooled, deviance, loo, width, 0), normal),
                               "scan k=%lld: the next scan differs", k);
                    }
                    std::printf("scan width=%d pooled=%d deviance=%d loo=%d: %lld allocation "
                                "points\n",
                                width, pooled, deviance, loo, normal.count);
                    covered += normal.count;
                }
    return covered;
}

}  // namespace

int main()
{
    Data d;
    long long covered = 0;
    int configs = 0;
    for (int pooled : {1, 0})
        for (int deviance : {0, 1})
            for (int tabulate : {0, 1})
                for (int loo : {0, 1})
                    for (int c : {d.p, -d.p, 0}) {
                        const Config cf{pooled, deviance, tabulate, loo, c};
                        const Result normal = run_wrap(d, cf, false, 0);
                        const Result normal_path = run_wrap(d, cf, true, 0);
                        EXPECT(!std::isnan(normal.errors[0]), "config run failed");

                        long long N = 0;
                        EXPECT(!run_typed(d, cf, 0, N), "unarmed run raised");
                        // At least the score matrix, the Robject, the table when
                        // asked for, and one trial-score vector per deviance
                        // step; the step kernels may add work buffers.
                        int steps = 0;
                        for (int s : normal.selected)
                            steps += s;
                        if (c <= 0 && steps < d.p)
                            ++steps;  // the step that stopped the run
                        EXPECT(N >= 2 + tabulate + (deviance ? steps : 0),
                               "pooled=%d deviance=%d tabulate=%d c=%d: %lld allocations, "
                               "%d steps",
                               pooled, deviance, tabulate, c, N, steps);

                        for (long long k = 1; k <= N; ++k) {
                            const long long live = g_live;
                            long long seen = 0;
                            EXPECT(run_typed(d, cf, k, seen), "k=%lld: vesk did not raise", k);
                            EXPECT(seen == k, "k=%lld: run went on after the failure", k);
                            EXPECT(g_live == live, "k=%lld: vesk leaked %lld", k, g_live - live);

                            const Result w = run_wrap(d, cf, false, k);
                            EXPECT(is_failure_signal(w, false), "k=%lld: veskwrap signal", k);
                            EXPECT(w.leaked == 0, "k=%lld: veskwrap leaked %lld", k, w.leaked);
                            const Result wp = run_wrap(d, cf, true, k);
                            EXPECT(is_failure_signal(wp, true), "k=%lld: veskpathwrap signal", k);
                            EXPECT(wp.leaked == 0, "k=%lld: veskpathwrap leaked %lld", k,
                                   wp.leaked);

                            const Result next = run_wrap(d, cf, false, 0);
                            const Result next_path = run_wrap(d, cf, true, 0);
                            EXPECT(same(next, normal, false), "k=%lld: next veskwrap differs", k);
                            EXPECT(same(next_path, normal_path, true),
                                   "k=%lld: next veskpathwrap differs", k);
                        }
                        // One past the last allocation: nothing fails.
                        EXPECT(same(run_wrap(d, cf, false, N + 1), normal, false),
                               "k=N+1 changed the result");
                        std::printf("pooled=%d deviance=%d tabulate=%d loo=%d c=%2d: "
                                    "%lld allocation points\n",
                                    pooled, deviance, tabulate, loo, c, N);
                        covered += N;
                        ++configs;
                    }

    covered += scan_allocations(d);

    if (__lsan_do_recoverable_leak_check() != 0) {
        std::fprintf(stderr, "FAIL: leak sanitizer found leaks\n");
        ++g_failures;
    }
    std::printf("allocation points covered: %lld in %d configurations, %d failures\n", covered,
                configs, g_failures);
    return g_failures == 0 ? 0 : 1;
}
