// Fitting, prediction and selection from many threads at once.
//
// Calls on disjoint output arrays may overlap (a selection keeps its run's
// state per thread); each thread's results must equal, bit for bit, the
// results of the same calls made alone, one after the other. The inputs of
// one case are shared read-only by all threads in the shared-input tests. The ThreadSanitizer build of this file
// (scripts/tsan_concurrency.sh) checks that no two calls race.
#include "vesk_c.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 100;

// One problem: training data, new samples and priors. Shapes differ per
// seed so that threads do not move in lockstep; seed 3 leaves class K
// empty and puts a NaN and an infinity into the data.
struct Problem {
    int n, p, K, m;
    std::vector<double> x, xnew, priors;
    std::vector<int> y;

    explicit Problem(int seed)
        : n(60 + 7 * seed), p(20 + 3 * (seed % 5)), K(2 + seed % 4), m(40 + 5 * (seed % 3))
    {
        unsigned s = 2654435761u * static_cast<unsigned>(seed + 1);
        auto draw = [&s] {
            s = s * 1664525u + 1013904223u;
            return static_cast<double>(s >> 8) / 16777216.0 * 4.0 - 2.0;
        };
        y.resize(n);
        x.resize(static_cast<size_t>(n) * p);
        xnew.resize(static_cast<size_t>(m) * p);
        priors.resize(K);
        const int used = seed == 3 ? K - 1 : K;
        for (int i = 0; i < n; ++i)
            y[i] = 1 + i % used;
        for (int v = 0; v < p; ++v)
            for (int i = 0; i < n; ++i)
                x[i + static_cast<size_t>(v) * n] = draw() + (v % 3 == 0 ? 0.5 * y[i] : 0.0);
        for (double& d : xnew)
            d = draw();
        for (int k = 0; k < K; ++k)
            priors[k] = 1.0 + k;
        if (seed == 3) {
            x[5] = std::numeric_limits<double>::quiet_NaN();
            xnew[7] = std::numeric_limits<double>::infinity();
        }
    }
};

// Everything one round computes for a problem.
struct Results {
    std::vector<double> lmeans, lvars, qmeans, qvars, lpost, qpost;
    std::vector<int> lcounts, qcounts;

    bool operator==(const Results& o) const
    {
        auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
            return a.size() == b.size() &&
                   std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
        };
        return same(lmeans, o.lmeans) && same(lvars, o.lvars) && same(qmeans, o.qmeans) &&
               same(qvars, o.qvars) && same(lpost, o.lpost) && same(qpost, o.qpost) &&
               lcounts == o.lcounts && qcounts == o.qcounts;
    }
};

Results compute(const Problem& pr)
{
    Results r;
    const size_t Kp = static_cast<size_t>(pr.K) * pr.p, mK = static_cast<size_t>(pr.m) * pr.K;
    r.lmeans.assign(Kp, -1.0);
    r.lvars.assign(pr.p, -1.0);
    r.qmeans.assign(Kp, -1.0);
    r.qvars.assign(Kp, -1.0);
    r.lpost.assign(mK, -1.0);
    r.qpost.assign(mK, -1.0);
    r.lcounts.assign(pr.K, -1);
    r.qcounts.assign(pr.K, -1);
    dldawrap(&pr.n, &pr.p, &pr.K, pr.x.data(), pr.y.data(), r.lmeans.data(), r.lvars.data(),
             r.lcounts.data());
    dqdawrap(&pr.n, &pr.p, &pr.K, pr.x.data(), pr.y.data(), r.qmeans.data(), r.qvars.data(),
             r.qcounts.data());
    preddldawrap(&pr.p, &pr.K, r.lmeans.data(), r.lvars.data(), r.lcounts.data(),
                 pr.priors.data(), &pr.m, pr.xnew.data(), r.lpost.data());
    preddqdawrap(&pr.p, &pr.K, r.qmeans.data(), r.qvars.data(), r.qcounts.data(),
                 pr.priors.data(), &pr.m, pr.xnew.data(), r.qpost.data());
    return r;
}

// Runs body(t) on kThreads threads released together.
template <class Body>
void run_together(Body body)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            body(t);
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go.store(true);
    for (auto& th : threads)
        th.join();
}

TEST(Concurrency, DisjointProblemsMatchSingleThreaded)
{
    std::vector<Problem> problems;
    std::vector<Results> alone;
    for (int t = 0; t < kThreads; ++t) {
        problems.emplace_back(t);
        alone.push_back(compute(problems.back()));
    }
    // The reference results are not trivially equal across problems.
    ASSERT_FALSE(alone[0] == alone[1]);
    ASSERT_TRUE(std::isnan(alone[3].lmeans[problems[3].K - 1]));  // the empty class

    std::vector<int> mismatches(kThreads, 0);
    run_together([&](int t) {
        for (int round = 0; round < kRounds; ++round)
            if (!(compute(problems[t]) == alone[t]))
                ++mismatches[t];
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Concurrency, SharedInputsDisjointOutputs)
{
    // Every thread fits and predicts the same problem from the same input
    // arrays, into its own outputs.
    const Problem shared(5);
    const Results alone = compute(shared);
    std::vector<int> mismatches(kThreads, 0);
    run_together([&](int t) {
        for (int round = 0; round < kRounds; ++round)
            if (!(compute(shared) == alone))
                ++mismatches[t];
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Concurrency, PredictionFromOneSharedModel)
{
    // One fitted model, read by all threads at once; each thread predicts
    // its own block of samples into its own posterior matrix.
    const Problem pr(2);
    const Results model = compute(pr);
    std::vector<int> rows(kThreads);
    std::vector<std::vector<double>> blocks(kThreads), want(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        rows[t] = 30 + t;
        blocks[t].resize(static_cast<size_t>(rows[t]) * pr.p);
        for (size_t e = 0; e < blocks[t].size(); ++e)
            blocks[t][e] = std::sin(0.37 * static_cast<double>(e) + t);
        want[t].assign(static_cast<size_t>(rows[t]) * pr.K, -1.0);
        preddqdawrap(&pr.p, &pr.K, model.qmeans.data(), model.qvars.data(),
                     model.qcounts.data(), pr.priors.data(), &rows[t], blocks[t].data(),
                     want[t].data());
    }
    std::vector<int> mismatches(kThreads, 0);
    run_together([&](int t) {
        std::vector<double> post(want[t].size());
        for (int round = 0; round < kRounds; ++round) {
            std::fill(post.begin(), post.end(), -1.0);
            preddqdawrap(&pr.p, &pr.K, model.qmeans.data(), model.qvars.data(),
                         model.qcounts.data(), pr.priors.data(), &rows[t], blocks[t].data(),
                         post.data());
            if (std::memcmp(post.data(), want[t].data(), post.size() * sizeof(double)) != 0)
                ++mismatches[t];
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// One selection run's settings and everything it writes.
struct Selection {
    int pooled, deviance, tabulate, loo, steps;
    std::vector<int> selected, path;
    std::vector<double> errors, deviances;

    bool operator==(const Selection& o) const
    {
        return selected == o.selected && path == o.path &&
               std::memcmp(errors.data(), o.errors.data(), errors.size() * sizeof(double)) == 0 &&
               std::memcmp(deviances.data(), o.deviances.data(),
                           deviances.size() * sizeof(double)) == 0;
    }
};

// The settings of job j: model, criterion, table, leave-one-out and step
// count all vary, so that concurrent runs differ in length and in the
// kernels they use. Problem 3 (empty class, NaN) is not selected on.
Selection settings(int j, int p)
{
    return Selection{j & 1, (j >> 1) & 1, (j >> 2) & 1, (j >> 3) & 1, j % 3 == 0 ? 4 : -p,
                     {}, {}, {}, {}};
}

void select(const Problem& pr, const Results& model, Selection& s)
{
    const int G = s.steps < 0 ? -s.steps : s.steps;
    s.selected.assign(pr.p, -1);
    s.path.assign(G, -1);
    s.errors.assign(G, -1.0);
    s.deviances.assign(G, -1.0);
    std::vector<int> forced(pr.p, 0), excluded(pr.p, 0);
    forced[1] = 1;
    excluded[2] = 1;
    const std::vector<double>& vars = s.pooled ? model.lvars : model.qvars;
    const std::vector<double>& means = s.pooled ? model.lmeans : model.qmeans;
    const std::vector<int>& counts = s.pooled ? model.lcounts : model.qcounts;
    veskpathwrap(&pr.n, &pr.p, &pr.K, pr.x.data(), pr.y.data(), means.data(), vars.data(),
                 counts.data(), pr.priors.data(), forced.data(), excluded.data(),
                 s.selected.data(), &s.pooled, &s.deviance, &s.tabulate, &s.loo, &s.steps,
                 s.errors.data(), s.deviances.data(), s.path.data());
}

int selection_problem(int t)
{
    return t == 3 ? 0 : t;  // problem 3 has an empty class
}

TEST(Concurrency, SelectionsOnThreadsMatchSerialRuns)
{
    std::vector<Problem> problems;
    std::vector<Results> models;
    for (int t = 0; t < kThreads; ++t) {
        problems.emplace_back(selection_problem(t));
        models.push_back(compute(problems.back()));
    }
    // The runs made one after the other.
    std::vector<Selection> alone;
    for (int t = 0; t < kThreads; ++t) {
        alone.push_back(settings(t, problems[t].p));
        select(problems[t], models[t], alone.back());
    }
    // The reference runs select something and differ from one another.
    int distinct = 0;
    for (int t = 1; t < kThreads; ++t)
        distinct += !(alone[t] == alone[0]);
    ASSERT_GT(distinct, kThreads / 2);
    for (int t = 0; t < kThreads; ++t)
        ASSERT_GT(alone[t].path[1], 0) << "thread " << t;

    std::vector<int> mismatches(kThreads, 0);
    run_together([&](int t) {
        for (int round = 0; round < kRounds / 10; ++round) {
            Selection s = settings(t, problems[t].p);
            select(problems[t], models[t], s);
            if (!(s == alone[t]))
                ++mismatches[t];
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Concurrency, SelectionsOnSharedInputs)
{
    // All threads select on the same arrays (data and fitted models), each
    // with its own settings and outputs, interleaved with fits and
    // predictions of the same problem.
    const Problem shared(4);
    const Results model = compute(shared);
    std::vector<Selection> alone;
    for (int t = 0; t < kThreads; ++t) {
        alone.push_back(settings(t, shared.p));
        select(shared, model, alone.back());
    }
    std::vector<int> mismatches(kThreads, 0);
    run_together([&](int t) {
        for (int round = 0; round < kRounds / 10; ++round) {
            Selection s = settings(t, shared.p);
            select(shared, model, s);
            if (!(s == alone[t]) || !(compute(shared) == model))
                ++mismatches[t];
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

// The step pieces from many threads at once: every thread scans its own
// column block of one shared problem (model and criterion by thread) against
// shared scores and absorbs a variable into its own copy of the scores; each
// must equal the same calls made alone.
TEST(Concurrency, StepPiecesFromManyThreads)
{
    const Problem pr(4);
    const Results fit = compute(pr);
    const int n = pr.n, K = pr.K;
    std::vector<double> S0(static_cast<size_t>(n) * K);
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < n; ++i)
            S0[i + static_cast<size_t>(k) * n] = -2.0 * std::log(pr.priors[k] / 10.0);
    const int one = 1;
    const int zero = 0;
    veskabsorbwrap(&pr.n, &pr.p, &pr.K, pr.x.data(), pr.y.data(), fit.lmeans.data(),
                   fit.lvars.data(), fit.lcounts.data(), &one, &zero, &one, S0.data());

    struct Piece {
        int a, q, pooled, deviance, loo;
        std::vector<int> skip, errs;
        std::vector<double> devs, S;
    };
    auto run_piece = [&](Piece& c) {
        const size_t a = static_cast<size_t>(c.a);
        const double* x = pr.x.data() + a * n;
        const double* means = (c.pooled ? fit.lmeans : fit.qmeans).data() + a * K;
        const double* vars = c.pooled ? fit.lvars.data() + a : fit.qvars.data() + a * K;
        const int* counts = (c.pooled ? fit.lcounts : fit.qcounts).data();
        c.errs.assign(c.q, 99);
        c.devs.assign(c.q, 99.0);
        veskscanwrap(&n, &c.q, &K, x, pr.y.data(), means, vars, counts, S0.data(),
                     c.skip.data(), &c.pooled, &c.deviance, &c.loo, c.errs.data(),
                     c.devs.data());
        c.S = S0;
        const int v = c.q;
        veskabsorbwrap(&n, &c.q, &K, x, pr.y.data(), means, vars, counts, &c.pooled, &c.loo, &v,
                       c.S.data());
    };
    std::vector<Piece> alone(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        Piece& c = alone[t];
        c.a = t % 5;
        c.q = pr.p - c.a - t % 3;
        c.pooled = t % 2;
        c.deviance = (t / 2) % 2;
        c.loo = (t / 4) % 2;
        c.skip.assign(c.q, 0);
        c.skip[0] = 1;
        run_piece(c);
    }
    std::vector<int> mismatches(kThreads, 0);
    run_together([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            Piece c = alone[t];
            run_piece(c);
            if (c.errs != alone[t].errs ||
                std::memcmp(c.devs.data(), alone[t].devs.data(), c.q * sizeof(double)) != 0 ||
                std::memcmp(c.S.data(), alone[t].S.data(), c.S.size() * sizeof(double)) != 0)
                ++mismatches[t];
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
