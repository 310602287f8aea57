// Benchmarks of the numeric kernels. Shapes (n samples x p variables, K
// classes): 0: 200 x 20000, K = 3; 1: 2000 x 5000, K = 5; 2: 100000 x 100,
// K = 10; 3: the bundled leukemia data, molecular subtypes with at least 5
// samples (126 x 12625, K = 4; read from data/all_leukemia.csv.gz); 4 and 5:
// 1000 x 100 and 1000 x 200000, K = 3, the data within the second-level
// cache (0.8 MB) and far beyond every cache (1.6 GB); 6: 1000 x 500000,
// K = 3, for the threads.
//
//   fit      dlda / dqda              counter np_per_s   = n*p / s
//   predict  pred_dlda / pred_dqda    counter mpk_per_s  = m*p*K / s (m = n)
//   fit_rows, predict_rows: the same from the same matrix stored row by row,
//            through the row-major entry points (dldarowswrap, ...)
//   step     one selection step       counter contrib_per_s = n*C*K / s
//   scan     the candidate scan alone counter contrib_per_s = n*C*K / s
//   memory   the scan at shapes 4 and 5, isa 2: the same rate with X in
//            and out of the caches
//   memory_pairs  shapes 5 and 4 in turn, each iteration: the median ratio
//            of the time per contribution from memory to that in cache
//   table    the Robject's table of all n*p*K contributions, built (the
//            first columns of the shape, a table of at most 24 MB)
//            counter contrib_per_s = n*p*K / s
//   pairs    the scan at AVX2 and at AVX-512 in turn, each iteration: the
//            median ratio of the pairs (counter ratio), robust to the
//            machine's drift
//   threads  one step of vesk_scan, the candidates split in column blocks
//            over T threads started for the step (shape 6), wall time
//
// step, scan and table take the vector level as their last argument (isa: 0
// baseline, 1 AVX2, 2 AVX-512, through veskisawrap); a level the
// processor lacks is skipped. bench/report.py --levels prints the levels
// side by side.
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
#include "scan.h"
#include "step_kernels.h"
#include "vesk.h"
#include "vesk_c.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Shape {
    int n, p, K;
};
const Shape kShapes[] = {{200, 20000, 3},  {2000, 5000, 5},   {100000, 100, 10}, {126, 12625, 4},
                         {1000, 100, 3},   {1000, 200000, 3}, {1000, 500000, 3}};
const int kLeukemia = 3;
const int kThreadShape = 6;

// The leukemia data: the samples of the molecular subtypes with at least 5
// samples, labelled 1..K in the subtypes' name order, the probe sets as
// variables. Aborts when the file cannot be read.
void read_leukemia(int& n, int& p, int& K, std::vector<double>& x, std::vector<int>& y)
{
    const std::string cmd = std::string("zcat '") + VESK_SOURCE_DIR + "/data/all_leukemia.csv.gz'";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        std::perror("bench: zcat");
        std::abort();
    }
    std::string text;
    char buf[1 << 16];
    for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, got);
    pclose(f);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header: sample, lineage, stage, molecular, probe sets
    std::vector<std::string> label;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string cell;
        std::vector<double> row;
        for (int c = 0; std::getline(fields, cell, ','); ++c) {
            if (c == 3)
                label.push_back(cell);
            else if (c > 3)
                row.push_back(std::stod(cell));
        }
        rows.push_back(row);
    }
    std::map<std::string, int> size;
    for (const std::string& l : label)
        ++size[l];
    std::map<std::string, int> number;
    for (const auto& s : size)
        if (s.second >= 5)
            number[s.first] = 0;
    K = 0;
    for (auto& c : number)
        c.second = ++K;
    p = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    std::vector<int> keep;
    for (size_t i = 0; i < rows.size(); ++i)
        if (number.count(label[i]) && static_cast<int>(rows[i].size()) == p)
            keep.push_back(static_cast<int>(i));
    n = static_cast<int>(keep.size());
    x.assign(static_cast<size_t>(n) * p, 0.0);
    y.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        y[i] = number[label[keep[i]]];
        for (int j = 0; j < p; ++j)
            x[i + static_cast<size_t>(j) * n] = rows[keep[i]][j];
    }
    if (n == 0 || p == 0) {
        std::fprintf(stderr, "bench: no leukemia data read\n");
        std::abort();
    }
}

// One data set per shape, built when first used: classes assigned at
// random, every variable a normal deviate with a class-dependent shift on
// a few variables, so that the steps see realistic, untied scores; or the
// leukemia data.
struct Data {
    int n, p, K;
    std::unique_ptr<double[]> x, xr, means, pvar, qvar, priors, post;
    std::unique_ptr<int[]> y, counts;
    explicit Data(int shape) : n(kShapes[shape].n), p(kShapes[shape].p), K(kShapes[shape].K)
    {
        std::vector<double> lx;
        std::vector<int> ly;
        if (shape == kLeukemia)
            read_leukemia(n, p, K, lx, ly);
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
        if (shape == kLeukemia) {
            std::copy(lx.begin(), lx.end(), x.get());
            std::copy(ly.begin(), ly.end(), y.get());
        } else {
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
    static std::unique_ptr<Data> d[sizeof kShapes / sizeof kShapes[0]];
    if (!d[shape])
        d[shape].reset(new Data(shape));
    return *d[shape];
}

// Asks the library for vector level `level`; false (the benchmark then
// skipped) when the processor lacks it.
bool at_level(benchmark::State& st, int level)
{
    int l = level;
    veskisawrap(&l);
    if (l != level) {
        st.SkipWithError("vector level not available on this processor");
        return false;
    }
    return true;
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
    if (!at_level(st, static_cast<int>(st.range(5))))
        return;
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

// One candidate scan after variable 1 (running scores of equal priors),
// for a shape, model, criterion, leave-one-out and table setting.
struct ScanRun {
    Data& d;
    bool dev;
    TMatrix<double> X, M, V;
    TVector<int> Y, C;
    Robject r;
    TMatrix<double> S;
    TVector<int> sel;
    vesk_kernels::StepWork w;
    ScanRun(int shape, bool quad, bool deviance, bool loo, bool tab)
        : d(data(shape)), dev(deviance), X(d.x.get(), d.n, d.p), M(d.means.get(), d.K, d.p),
          V(quad ? d.qvar.get() : d.pvar.get(), quad ? d.K : 1, d.p), Y(d.y.get(), d.n),
          C(d.counts.get(), d.K), r(X, Y, M, V, C, tab, loo), S(d.n, d.K), sel(d.p), w(r)
    {
        for (int i = 1; i <= d.n; ++i)
            for (int k = 1; k <= d.K; ++k)
                S(i, k) = 2.0 * std::log(static_cast<double>(d.K)) + r.value(i, 1, k);
        sel = 0;
        sel(1) = 1;
    }
    // Benchmark range: shape, quadratic, deviance, loo, tabulate.
    explicit ScanRun(const benchmark::State& st)
        : ScanRun(static_cast<int>(st.range(0)), st.range(1) != 0, st.range(2) != 0,
                  st.range(3) != 0, st.range(4) != 0)
    {
    }
    void scan()
    {
        if (dev)
            vesk_kernels::candidate_deviances(r, S, sel, w);
        else
            vesk_kernels::candidate_errors(r, S, sel, w);
        benchmark::DoNotOptimize(w.errs);
        benchmark::ClobberMemory();
    }
    double contributions() const { return static_cast<double>(d.n) * (d.p - 1) * d.K; }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_scan(benchmark::State& st)
{
    if (!at_level(st, static_cast<int>(st.range(5))))
        return;
    ScanRun run(st);
    for (auto _ : st)
        run.scan();
    st.counters["contrib_per_s"] =
        benchmark::Counter(run.contributions(), benchmark::Counter::kIsIterationInvariantRate);
}

// AVX-512 against AVX2 in pairs: each iteration times the scan at AVX2 and
// then at AVX-512 (the isa argument ignored), so that both see the
// same machine; counters: the median of the pairs' time ratios (AVX2 /
// AVX-512) and each level's median time in ms.
void BM_pairs(benchmark::State& st)
{
    int top = 2;
    veskisawrap(&top);
    if (top < 2) {
        st.SkipWithError("AVX-512 not available on this processor");
        return;
    }
    ScanRun run(st);
    using clock = std::chrono::steady_clock;
    std::vector<double> t1, t2, ratio;
    for (auto _ : st) {
        double t[2];
        for (int level = 1; level <= 2; ++level) {
            int l = level;
            veskisawrap(&l);
            const auto a = clock::now();
            run.scan();
            t[level - 1] = std::chrono::duration<double>(clock::now() - a).count();
        }
        t1.push_back(t[0] * 1e3);
        t2.push_back(t[1] * 1e3);
        ratio.push_back(t[0] / t[1]);
        st.SetIterationTime(t[0] + t[1]);
    }
    st.counters["avx2_ms"] = median(t1);
    st.counters["avx512_ms"] = median(t2);
    st.counters["ratio"] = median(ratio);
}

// The scan with X far beyond the caches (shape 5) against the same scan
// with X in the second-level cache (shape 4, repeated to the same number
// of contributions), in turn in every iteration, at AVX-512; counter
// `ratio`: the median over the pairs of the time per contribution from
// memory over that in cache. Range: quadratic, deviance, loo.
void BM_memory_pairs(benchmark::State& st)
{
    if (!at_level(st, 2))
        return;
    const bool quad = st.range(0) != 0, dev = st.range(1) != 0, loo = st.range(2) != 0;
    ScanRun cached(4, quad, dev, loo, false), far(5, quad, dev, loo, false);
    const int reps = static_cast<int>(far.contributions() / cached.contributions());
    using clock = std::chrono::steady_clock;
    std::vector<double> ratio, tc, tf;
    for (auto _ : st) {
        const auto a = clock::now();
        for (int k = 0; k < reps; ++k)
            cached.scan();
        const auto b = clock::now();
        far.scan();
        const auto c = clock::now();
        const double in = std::chrono::duration<double>(b - a).count() /
                          (reps * cached.contributions());
        const double out = std::chrono::duration<double>(c - b).count() / far.contributions();
        tc.push_back(1e-9 / in);
        tf.push_back(1e-9 / out);
        ratio.push_back(out / in);
        st.SetIterationTime(std::chrono::duration<double>(c - a).count());
    }
    st.counters["cache_G_per_s"] = median(tc);
    st.counters["memory_G_per_s"] = median(tf);
    st.counters["ratio"] = median(ratio);
}

void fit_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad"});
    for (int s = 0; s < 3; ++s)
        for (int q = 0; q < 2; ++q)
            b->Args({s, q});
    b->Unit(benchmark::kMillisecond);
}

// Every shape (0 .. 3), model, criterion, leave-one-out and table setting,
// at every vector level.
void selection_grid(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad", "dev", "loo", "tab", "isa"});
    for (int s = 0; s < 4; ++s)
        for (int q = 0; q < 2; ++q)
            for (int dv = 0; dv < 2; ++dv)
                for (int l = 0; l < 2; ++l)
                    for (int t = 0; t < 2; ++t)
                        for (int isa = 0; isa < 3; ++isa)
                            b->Args({s, q, dv, l, t, isa});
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

// The table's construction, on the shape's first columns, as many as keep
// the table within 24 MB: the allocator then reuses the freed table's
// memory (mallopt), so that page faults do not count. Range: shape,
// quadratic, loo, isa.
void BM_table(benchmark::State& st)
{
    if (!at_level(st, static_cast<int>(st.range(3))))
        return;
    static const bool reuse = mallopt(M_MMAP_THRESHOLD, 32 << 20) && mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::DoNotOptimize(reuse);
    Data& d = data(static_cast<int>(st.range(0)));
    const bool quad = st.range(1) != 0, loo = st.range(2) != 0;
    const int p = std::min<long>(d.p, (24L << 20) / (8L * d.n * d.K));
    TMatrix<double> X(d.x.get(), d.n, p), M(d.means.get(), d.K, p);
    TMatrix<double> V(quad ? d.qvar.get() : d.pvar.get(), quad ? d.K : 1, p);
    TVector<int> Y(d.y.get(), d.n), C(d.counts.get(), d.K);
    { Robject warm(X, Y, M, V, C, true, loo); }
    for (auto _ : st) {
        Robject r(X, Y, M, V, C, true, loo);
        benchmark::DoNotOptimize(r.table);
    }
    st.counters["contrib_per_s"] = benchmark::Counter(
        static_cast<double>(d.n) * p * d.K, benchmark::Counter::kIsIterationInvariantRate);
}

void table_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad", "loo", "isa"});
    for (int s : {0, 1, 3})
        for (int q = 0; q < 2; ++q)
            for (int l = 0; l < 2; ++l)
                for (int isa = 0; isa < 3; ++isa)
                    b->Args({s, q, l, isa});
    b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

// Every shape (0 .. 3), model, criterion, leave-one-out and table setting,
// the levels in pairs.
void pair_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad", "dev", "loo", "tab"});
    for (int s = 0; s < 4; ++s)
        for (int q = 0; q < 2; ++q)
            for (int dv = 0; dv < 2; ++dv)
                for (int l = 0; l < 2; ++l)
                    for (int t = 0; t < 2; ++t)
                        b->Args({s, q, dv, l, t});
    b->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
}

// The untabulated error and deviance scans, both models, with the data in
// the second-level cache (shape 4: 0.8 MB) and far beyond every cache
// (shape 5: 1.6 GB), at AVX-512.
void memory_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "quad", "dev", "loo", "tab", "isa"});
    for (int s = 4; s < 6; ++s)
        for (int q = 0; q < 2; ++q)
            for (int dv = 0; dv < 2; ++dv)
                for (int l = 0; l < 2; ++l)
                    b->Args({s, q, dv, l, 0, 2});
    b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

// One error-count step (linear model, no leave-one-out) through vesk_scan
// at shape 6, the candidates split into T column blocks, one per thread
// started here for the step (the library starts none); wall time of the
// step, threads started and joined included. Range: T, isa.
void BM_threads(benchmark::State& st)
{
    if (!at_level(st, static_cast<int>(st.range(1))))
        return;
    Data& d = data(kThreadShape);
    const int T = static_cast<int>(st.range(0));
    TVector<int> Y(d.y.get(), d.n);
    TVector<int> C(d.counts.get(), d.K);
    TMatrix<double> S(d.n, d.K);
    S = 2.0 * std::log(static_cast<double>(d.K));
    std::vector<int> skip(d.p, 0), errs(d.p);
    std::vector<double> devs(d.p);
    auto block = [&](int t) {
        const int a = static_cast<int>(static_cast<long>(d.p) * t / T);
        const int q = static_cast<int>(static_cast<long>(d.p) * (t + 1) / T) - a;
        TMatrix<double> X(d.x.get() + static_cast<std::size_t>(a) * d.n, d.n, q);
        TMatrix<double> M(d.means.get() + static_cast<std::size_t>(a) * d.K, d.K, q);
        TMatrix<double> V(d.pvar.get() + a, 1, q);
        TVector<int> sk(skip.data() + a, q), e(errs.data() + a, q);
        TVector<double> dv(devs.data() + a, q);
        vesk_scan(X, Y, M, V, C, S, sk, false, false, e, dv);
    };
    for (auto _ : st) {
        std::vector<std::thread> pool;
        for (int t = 1; t < T; ++t)
            pool.emplace_back(block, t);
        block(0);
        for (std::thread& th : pool)
            th.join();
        benchmark::DoNotOptimize(errs.data());
        benchmark::ClobberMemory();
    }
    st.counters["contrib_per_s"] = benchmark::Counter(
        static_cast<double>(d.n) * d.p * d.K, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_fit)->Apply(fit_args);
BENCHMARK(BM_predict)->Apply(fit_args);
BENCHMARK(BM_fit_rows)->Apply(fit_args);
BENCHMARK(BM_predict_rows)->Apply(fit_args);
BENCHMARK(BM_step)->Apply(step_args);
BENCHMARK(BM_scan)->Apply(scan_args);
BENCHMARK(BM_pairs)->Apply(pair_args);
BENCHMARK(BM_table)->Apply(table_args);
BENCHMARK(BM_scan)->Name("BM_memory")->Apply(memory_args);
BENCHMARK(BM_memory_pairs)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"quad", "dev", "loo"})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_threads)->ArgsProduct({{1, 2, 4, 8, 14}, {1, 2}})->ArgNames({"threads", "isa"})
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
