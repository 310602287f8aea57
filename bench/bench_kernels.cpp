// Benchmarks of the numeric kernels at three shapes (n samples x p
// variables, K classes): 200 x 20000, K = 3; 2000 x 5000, K = 5;
// 100000 x 100, K = 10.
//
//   fit      dlda / dqda              counter np_per_s   = n*p / s
//   predict  pred_dlda / pred_dqda    counter mpk_per_s  = m*p*K / s (m = n)
//   fit_rows, predict_rows: the same from the same matrix stored row by row,
//            through the row-major entry points (dldarowswrap, ...)
//   step     one selection step       counter contrib_per_s = n*C*K / s
//   scan     the candidate scan alone counter contrib_per_s = n*C*K / s
//
// A step is timed as the difference of a run that takes 1 + s variables
// and one that takes one (fixed mode), both through the exported vesk,
// divided by s (s = 4): the difference holds exactly s candidate scans
// (C = p - 1, ..., p - s candidates) and s absorptions, and leaves out the
// Robject's construction (which, with the table, computes all n*p*K
// contributions) and the seeding; several steps keep the noise of that
// construction small against what is measured.
#include "dlda.h"
#include "dqda.h"
#include "pred_dlda.h"
#include "pred_dqda.h"
#include "step_kernels.h"
#include "vesk.h"
#include "vesk_c.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace {

struct Shape {
    int n, p, K;
};
const Shape kShapes[] = {{200, 20000, 3}, {2000, 5000, 5}, {100000, 100, 10}};

// One data set per shape, built once: classes assigned round-robin, every
// variable a normal deviate with a class-dependent shift on a few
// variables, so that the steps see realistic, untied scores.
struct Data {
    int n, p, K;
    std::unique_ptr<double[]> x, xr, means, pvar, qvar, priors, post;
    std::unique_ptr<int[]> y, counts;
    Data(const Shape& s) : n(s.n), p(s.p), K(s.K)
    {
        const std::size_t np = static_cast<std::size_t>(n) * p;
        x.reset(new double[np]);
        xr.reset(new double[np]);
        y.reset(new int[n]);
        counts.reset(new int[K]);
        means.reset(new double[static_cast<std::size_t>(K) * p]);
        pvar.reset(new double[p]);
        qvar.reset(new double[static_cast<std::size_t>(K) * p]);
        priors.reset(new double[K]);
        post.reset(new double[static_cast<std::size_t>(n) * K]);
        std::mt19937_64 gen(12345);
        std::normal_distribution<double> nd(0.0, 1.0);
        std::uniform_int_distribution<int> cls(1, K);
        for (int i = 0; i < n; ++i)
            y[i] = cls(gen);
        for (int j = 0; j < p; ++j) {
            const double shift = (j % 50 == 0) ? 1.0 : 0.05;
            for (int i = 0; i < n; ++i)
                x[i + static_cast<std::size_t>(j) * n] = nd(gen) + shift * y[i];
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < p; ++j)
                xr[static_cast<std::size_t>(i) * p + j] = x[i + static_cast<std::size_t>(j) * n];
        for (int k = 0; k < K; ++k)
            priors[k] = 1.0 / K;
        TMatrix<double> X(x.get(), n, p);
        TVector<int> Y(y.get(), n);
        TMatrix<double> M(means.get(), K, p);
        TVector<double> PV(pvar.get(), p);
        TMatrix<double> QV(qvar.get(), K, p);
        TVector<int> C(counts.get(), K);
        dqda(X, Y, M, QV, C);
        dlda(X, Y, M, PV, C);
    }
};

Data& data(int shape)
{
    static std::unique_ptr<Data> d[3];
    if (!d[shape])
        d[shape].reset(new Data(kShapes[shape]));
    return *d[shape];
}

void BM_fit(benchmark::State& st)
{
    Data& d = data(static_cast<int>(st.range(0)));
    const bool quad = st.range(1) != 0;
    std::unique_ptr<double[]> m(new double[static_cast<std::size_t>(d.K) * d.p]);
    std::unique_ptr<double[]> v(new double[static_cast<std::size_t>(d.K) * d.p]);
    std::unique_ptr<int[]> c(new int[d.K]);
    TMatrix<double> X(d.x.get(), d.n, d.p);
    TVector<int> Y(d.y.get(), d.n);
    TMatrix<double> M(m.get(), d.K, d.p);
    TVector<int> C(c.get(), d.K);
    TVector<double> PV(v.get(), d.p);
    TMatrix<double> QV(v.get(), d.K, d.p);
    for (auto _ : st) {
        if (quad)
            dqda(X, Y, M, QV, C);
        else
            dlda(X, Y, M, PV, C);
        benchmark::DoNotOptimize(v.get());
        benchmark::ClobberMemory();
    }
    st.counters["np_per_s"] = benchmark::Counter(static_cast<double>(d.n) * d.p,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_predict(benchmark::State& st)
{
    Data& d = data(static_cast<int>(st.range(0)));
    const bool quad = st.range(1) != 0;
    TMatrix<double> X(d.x.get(), d.n, d.p);
    TMatrix<double> M(d.means.get(), d.K, d.p);
    TVector<int> C(d.counts.get(), d.K);
    TVector<double> PR(d.priors.get(), d.K);
    TVector<double> PV(d.pvar.get(), d.p);
    TMatrix<double> QV(d.qvar.get(), d.K, d.p);
    TMatrix<double> P(d.post.get(), d.n, d.K);
    for (auto _ : st) {
        if (quad)
            pred_dqda(M, QV, C, PR, X, P);
        else
            pred_dlda(M, PV, C, PR, X, P);
        benchmark::DoNotOptimize(d.post.get());
        benchmark::ClobberMemory();
    }
    st.counters["mpk_per_s"] = benchmark::Counter(static_cast<double>(d.n) * d.p * d.K,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_fit_rows(benchmark::State& st)
{
    Data& d = data(static_cast<int>(st.range(0)));
    const bool quad = st.range(1) != 0;
    std::unique_ptr<double[]> m(new double[static_cast<std::size_t>(d.K) * d.p]);
    std::unique_ptr<double[]> v(new double[static_cast<std::size_t>(d.K) * d.p]);
    std::unique_ptr<int[]> c(new int[d.K]);
    for (auto _ : st) {
        (quad ? dqdarowswrap : dldarowswrap)(&d.n, &d.p, &d.K, d.xr.get(), d.y.get(), m.get(),
                                             v.get(), c.get());
        benchmark::DoNotOptimize(v.get());
        benchmark::ClobberMemory();
    }
    st.counters["np_per_s"] = benchmark::Counter(static_cast<double>(d.n) * d.p,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_predict_rows(benchmark::State& st)
{
    Data& d = data(static_cast<int>(st.range(0)));
    const bool quad = st.range(1) != 0;
    for (auto _ : st) {
        (quad ? preddqdarowswrap : preddldarowswrap)(&d.p, &d.K, d.means.get(),
                                                     quad ? d.qvar.get() : d.pvar.get(),
                                                     d.counts.get(), d.priors.get(), &d.n,
                                                     d.xr.get(), d.post.get());
        benchmark::DoNotOptimize(d.post.get());
        benchmark::ClobberMemory();
    }
    st.counters["mpk_per_s"] = benchmark::Counter(static_cast<double>(d.n) * d.p * d.K,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// One selection configuration: the data of a shape as containers, and the
// options. Benchmark range: shape, quadratic, deviance, loo, tabulate.
struct StepCase {
    Data& d;
    bool quad, dev, loo, tab;
    TMatrix<double> X, M, V;
    TVector<int> Y, C;
    TVector<double> PR;
    explicit StepCase(const benchmark::State& st)
        : d(data(static_cast<int>(st.range(0)))), quad(st.range(1) != 0), dev(st.range(2) != 0),
          loo(st.range(3) != 0), tab(st.range(4) != 0), X(d.x.get(), d.n, d.p),
          M(d.means.get(), d.K, d.p),
          V(quad ? d.qvar.get() : d.pvar.get(), quad ? d.K : 1, d.p), Y(d.y.get(), d.n),
          C(d.counts.get(), d.K), PR(d.priors.get(), d.K)
    {
    }
};

void BM_step(benchmark::State& st)
{
    StepCase sc(st);
    Data& d = sc.d;
    const bool dev = sc.dev, loo = sc.loo, tab = sc.tab;
    TMatrix<double>& X = sc.X;
    TVector<int>& Y = sc.Y;
    TMatrix<double>& M = sc.M;
    TMatrix<double>& V = sc.V;
    TVector<int>& C = sc.C;
    TVector<double>& PR = sc.PR;
    TVector<int> sel(d.p), forced(d.p), excl(d.p);
    forced = 0;
    excl = 0;
    const int s = 4;
    TVector<double> err(1 + s), devr(1 + s);
    using clock = std::chrono::steady_clock;
    for (auto _ : st) {
        const auto t0 = clock::now();
        vesk(X, Y, M, V, C, PR, sel, forced, excl, dev, tab, loo, 1, err, devr);
        const auto t1 = clock::now();
        vesk(X, Y, M, V, C, PR, sel, forced, excl, dev, tab, loo, 1 + s, err, devr);
        const auto t2 = clock::now();
        const double one = std::chrono::duration<double>(t1 - t0).count();
        const double more = std::chrono::duration<double>(t2 - t1).count();
        st.SetIterationTime(more - one > 0 ? (more - one) / s : 1e-9);
        benchmark::DoNotOptimize(err(1 + s));
    }
    // Mean candidates of steps 2 .. 1 + s: p - 1, ..., p - s.
    st.counters["contrib_per_s"] =
        benchmark::Counter(static_cast<double>(d.n) * (d.p - (s + 1) / 2.0) * d.K,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_scan(benchmark::State& st)
{
    StepCase sc(st);
    Data& d = sc.d;
    const bool dev = sc.dev;
    Robject r(sc.X, sc.Y, sc.M, sc.V, sc.C, sc.tab, sc.loo);
    // Running scores after variable 1 (equal priors).
    TMatrix<double> S(d.n, d.K);
    for (int i = 1; i <= d.n; ++i)
        for (int k = 1; k <= d.K; ++k)
            S(i, k) = 2.0 * std::log(static_cast<double>(d.K)) + r.value(i, 1, k);
    TVector<int> sel(d.p);
    sel = 0;
    sel(1) = 1;
    vesk_kernels::StepWork w(r);
    for (auto _ : st) {
        if (dev)
            vesk_kernels::candidate_deviances(r, S, sel, w);
        else
            vesk_kernels::candidate_errors(r, S, sel, w);
        benchmark::DoNotOptimize(w.errs);
        benchmark::ClobberMemory();
    }
    st.counters["contrib_per_s"] =
        benchmark::Counter(static_cast<double>(d.n) * (d.p - 1) * d.K,
                           benchmark::Counter::kIsIterationInvariantRate);
}


void fit_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad"});
    for (int s = 0; s < 3; ++s)
        for (int q = 0; q < 2; ++q)
            b->Args({s, q});
    b->Unit(benchmark::kMillisecond);
}

// Every shape, model, criterion, leave-one-out and table setting.
void selection_grid(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad", "dev", "loo", "tab"});
    for (int s = 0; s < 3; ++s)
        for (int q = 0; q < 2; ++q)
            for (int dv = 0; dv < 2; ++dv)
                for (int l = 0; l < 2; ++l)
                    for (int t = 0; t < 2; ++t)
                        b->Args({s, q, dv, l, t});
    b->Unit(benchmark::kMillisecond);
}

void step_args(benchmark::internal::Benchmark* b)
{
    selection_grid(b);
    b->UseManualTime()->Iterations(3);
}

void scan_args(benchmark::internal::Benchmark* b)
{
    selection_grid(b);
    b->MinTime(0.5);
}

}  // namespace

BENCHMARK(BM_fit)->Apply(fit_args);
BENCHMARK(BM_predict)->Apply(fit_args);
BENCHMARK(BM_fit_rows)->Apply(fit_args);
BENCHMARK(BM_predict_rows)->Apply(fit_args);
BENCHMARK(BM_step)->Apply(step_args);
BENCHMARK(BM_scan)->Apply(scan_args);

BENCHMARK_MAIN();
