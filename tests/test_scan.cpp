// The stateless step pieces (veskscanwrap, veskabsorbwrap): per-candidate
// figures against the plain reference at every step of a run, a run driven
// over random column blocks against veskpathwrap and the reference (bit for
// bit), and allocation failure. Many threads at once: test_concurrency.cpp.
#include "vesk_c.h"

#include "limited_new.h"
#include "reference/plain.h"
#include "support/levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares bytes, not values: a NaN matches a NaN of the same bits, while 0.0 and -0.0 differ. The
// empty case is answered first, so memcmp never gets the null pointer an empty vector may hold.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A random problem. Per seed: integer-valued data (exact ties), a class of
// one or two samples (leave-one-out infinities and NaN), constant columns
// (zero variances), a NaN or an infinity in the data, a zero prior.
struct Problem {
    // The fitted model, with the options of a run beside it. Both flag vectors have one entry per
    // variable, 0 or 1.
    vesk_ref::Model m;
    std::vector<double> priors;
    std::vector<int> forced, excluded;

    Problem(int seed, bool pooled, int n, int p, int K)
    {
        // The same arguments give the same problem. The pooled switch enters the generator's seed,
        // so the two models see different data: seed 2 starts from 15838 per class and from 15839
        // pooled.
        std::mt19937 g(static_cast<unsigned>(seed) * 7919u + (pooled ? 1u : 0u));
        std::uniform_real_distribution<double> u(-2.0, 2.0);
        std::vector<double> x(static_cast<size_t>(n) * p);
        std::vector<int> y(n);
        const bool ties = seed % 3 == 0;
        for (int i = 0; i < n; ++i)
            y[i] = K > 0 ? 1 + static_cast<int>(g() % static_cast<unsigned>(K)) : 1;
        if (seed % 5 == 1 && n > 2 && K > 1) {
            // Class K holds one or two samples.
            for (int i = 0; i < n; ++i)
                if (y[i] == K)
                    y[i] = 1;
            // Class K has just been emptied into class 1, so its size is exact here: one sample
            // for an even seed such as 6, two for an odd one such as 1.
            y[0] = K;
            if (seed % 2)
                y[1] = K;
        }
        for (int v = 0; v < p; ++v) {
            const bool constant = seed % 4 == 2 && v % 5 == 1;
            for (int i = 0; i < n; ++i) {
                // With ties, u * 2 lies in [-4, 4) and the floor leaves the integers -4 to 3, so
                // samples often share a value: 1.3 becomes 2.6, then 2.
                double d = ties ? std::floor(u(g) * 2.0) : u(g);
                // Every third column is shifted by class, so some variables do separate the
                // classes and a run has something to select.
                d += (v % 3 == 0) ? 0.7 * y[i] : 0.0;
                x[i + static_cast<size_t>(v) * n] = constant ? 1.5 : d;
            }
        }
        // Hits the last sample of the second column, after the fill so that nothing overwrites it
        // and before the fit so that the means and variances carry it. Seed 3 puts in a NaN, seed
        // 10 an infinity.
        if (seed % 7 == 3 && n > 0 && p > 1)
            x[static_cast<size_t>(n) * 1 + (n - 1)] = seed % 2 ? kNaN : HUGE_VAL;
        m = vesk_ref::fitted(n, p, K, x, y, pooled);
        priors.assign(K, K > 0 ? 1.0 / K : 0.0);
        if (seed % 6 == 4 && K > 2)
            priors[K - 1] = 0.0;
        // The priors are not rescaled: with K = 3 they become 0.5, 1/3, 1/3, which sum to more
        // than 1.
        if (seed % 4 == 1 && K > 1)
            priors[0] = 0.5;
        forced.assign(p, 0);
        excluded.assign(p, 0);
        // With more than three variables the last column and column 1 are different ones, so no
        // variable here is both forced in and excluded.
        if (seed % 3 == 1 && p > 3) {
            forced[p - 1] = 1;
            excluded[1] = 1;
        }
    }
};

// The library's own run (veskpathwrap).
vesk_ref::Selection library_run(const Problem& pb, bool deviance, bool loo, int c)
{
    const vesk_ref::Model& m = pb.m;
    const int G = vesk_ref::record_length(c);
    vesk_ref::Selection r;
    r.selected.assign(m.p, 0);
    r.errors.assign(G, 0.0);
    r.deviances.assign(G, 0.0);
    r.path.assign(G, 0);
    // The entry point takes every option by address as an int, so the bools are copied into named
    // ints first.
    const int pooled = m.pooled, dev = deviance, tab = 0, l = loo;
    veskpathwrap(&m.n, &m.p, &m.K, m.x.data(), m.y.data(), m.means.data(), m.vars.data(),
                 m.counts.data(), pb.priors.data(), pb.forced.data(), pb.excluded.data(),
                 r.selected.data(), &pooled, &dev, &tab, &l, &c, r.errors.data(),
                 r.deviances.data(), r.path.data());
    return r;
}

// Exact figures of candidate v at scores S, the plain way.
void reference_candidate(const vesk_ref::Model& m, bool loo, const std::vector<double>& S, int v,
                         int& errs, double& D)
{
    // v counts from 1 here, as do the samples and classes; block_run adds 1 to its own index. S is
    // n x K by columns and is only read: the candidate's terms go into t.
    errs = 0;
    D = 0.0;
    std::vector<double> t(m.K);
    for (int i = 1; i <= m.n; ++i) {
        for (int k = 1; k <= m.K; ++k)
            t[k - 1] = S[(i - 1) + static_cast<size_t>(k - 1) * m.n] +
                       vesk_ref::contribution(m, loo, i, v, k);
        int pred = 1;
        double mn = t[0];
        // Strict comparison: the lowest class wins a tie, and a NaN in a later class never becomes
        // the minimum. If t[0] is NaN, no comparison succeeds and the prediction stays class 1.
        for (int k = 2; k <= m.K; ++k)
            if (t[k - 1] < mn) {
                mn = t[k - 1];
                pred = k;
            }
        const int y = m.y[i - 1];
        errs += y != pred;
        double sum = 0.0;
        // Taking the minimum off first makes the largest term exp(0) = 1, so large scores do not
        // underflow the sum to 0. For t = (4, 2) and y = 1, sum is 1.3679 and the sample adds
        // 0.6265 + 2 = 2.6265. The order of additions matters, because the result is compared bit
        // for bit.
        for (int k = 1; k <= m.K; ++k)
            sum = sum + std::exp(-0.5 * (t[k - 1] - mn));
        D = D + (2.0 * std::log(sum) + (t[y - 1] - mn));
    }
}

// A column block [a, b) of the model arrays.
struct Block {
    // First column (from 0) and number of columns. The vectors are the block's own copies, so
    // positions in them start at 0 whatever a is.
    int a, q;
    std::vector<double> x, means, vars;
    Block(const vesk_ref::Model& m, int a_, int b) : a(a_), q(b - a_)
    {
        // The pooled model has one variance per variable, the other one per class and variable.
        // Each array is stored by columns, so a range of variables is one contiguous slice once
        // the column height is right.
        const int rows = m.pooled ? 1 : m.K;
        x.assign(m.x.begin() + static_cast<long>(a) * m.n, m.x.begin() + static_cast<long>(b) * m.n);
        means.assign(m.means.begin() + static_cast<long>(a) * m.K,
                     m.means.begin() + static_cast<long>(b) * m.K);
        vars.assign(m.vars.begin() + static_cast<long>(a) * rows,
                    m.vars.begin() + static_cast<long>(b) * rows);
    }
};

void scan_block(const vesk_ref::Model& m, const Block& bl, const std::vector<double>& S,
                const std::vector<int>& selected, bool deviance, bool loo, std::vector<int>& errs,
                std::vector<double>& devs)
{
    // The selected flags cover all variables; the scan wants those of its block only.
    std::vector<int> skip(selected.begin() + bl.a, selected.begin() + bl.a + bl.q);
    // The fill value shows up if the scan leaves an entry unwritten: the block runs have at most
    // 32 samples, so 99 cannot be a real error count there.
    errs.assign(bl.q, 99);
    devs.assign(bl.q, 99.0);
    const int pooled = m.pooled, dev = deviance, l = loo;
    veskscanwrap(&m.n, &bl.q, &m.K, bl.x.data(), m.y.data(), bl.means.data(), bl.vars.data(),
                 m.counts.data(), S.data(), skip.data(), &pooled, &dev, &l, errs.data(),
                 devs.data());
}

void absorb(const vesk_ref::Model& m, const Block& bl, bool loo, int j, std::vector<double>& S)
{
    // The entry point numbers variables from 1 within the block: variable 7 of a block that starts
    // at 5 has j = 2 and is passed as 3. S is updated in place.
    const int pooled = m.pooled, l = loo, v = j + 1;
    veskabsorbwrap(&m.n, &bl.q, &m.K, bl.x.data(), m.y.data(), bl.means.data(), bl.vars.data(),
                   m.counts.data(), &pooled, &l, &v, S.data());
}

// Drives a run over the blocks by the rules of the header; at every step
// checks each candidate's figures against the reference. Returns the
// selection as veskpathwrap reports it.
vesk_ref::Selection block_run(const Problem& pb, const std::vector<int>& cuts, bool deviance,
                              bool loo, int c, const std::string& what)
{
    const vesk_ref::Model& m = pb.m;
    const int n = m.n, p = m.p, K = m.K;
    std::vector<Block> blocks;
    // Neighbouring cuts bound one block: {0, 3, 5} gives columns [0, 3) and [3, 5).
    for (size_t b = 0; b + 1 < cuts.size(); ++b)
        blocks.emplace_back(m, cuts[b], cuts[b + 1]);
    auto owner = [&](int v) -> const Block& {
        for (const Block& bl : blocks)
            if (v >= bl.a && v < bl.a + bl.q)
                return bl;
        // Reached only for a variable that no block holds, which cuts running from 0 to p rule
        // out.
        return blocks.front();
    };
    const int G = vesk_ref::record_length(c);
    vesk_ref::Selection r;
    r.selected.assign(p, 0);
    r.errors.assign(G, 0.0);
    r.deviances.assign(G, 0.0);
    r.path.assign(G, 0);
    std::vector<double> S(static_cast<size_t>(n) * K);
    // Every sample starts from the priors alone. A zero prior gives +infinity, which the terms of
    // finite data leave as it is, so that class loses to any class with a finite score.
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < n; ++i)
            S[i + static_cast<size_t>(k) * n] = -2.0 * std::log(pb.priors[k]);
    // Forced variables count as steps: with two of them, the first chosen variable goes into the
    // third record slot and the first two slots stay 0.
    int size = 0;
    for (int v = 0; v < p; ++v)
        if (pb.forced[v]) {
            absorb(m, owner(v), loo, v - owner(v).a, S);
            r.selected[v] = 1;
            ++size;
        }
    // Excluded variables are marked as selected only so that the scans skip them; the loop at the
    // end clears the marks. This comes after the forced loop, which does not look at the
    // exclusions.
    for (int v = 0; v < p; ++v)
        if (pb.excluded[v])
            r.selected[v] = 1;
    // Baseline for the first step: the errors made by always predicting the class with the largest
    // prior, the lowest such class on a tie.
    int b = 1;
    for (int k = 2; k <= K; ++k)
        if (pb.priors[k - 1] > pb.priors[b - 1])
            b = k;
    int reference = 0;
    for (int i = 0; i < n; ++i)
        reference += m.y[i] != b;
    // Widened before the absolute value, since the magnitude of the smallest int does not fit an
    // int. The cap at G keeps the writes inside the records, and c = 0 gives no slots at all.
    const long long slots = std::min<long long>(std::llabs(static_cast<long long>(c)), G);
    // These starting values are what gets recorded if the deviance criterion finds no candidate at
    // the first step: the prior-only count and 0.
    int estar = reference;
    double dstar = 0.0;
    for (;;) {
        // All candidates' figures, in variable order.
        std::vector<int> E(p, -1);
        std::vector<double> Dv(p, 0.0);
        for (const Block& bl : blocks) {
            std::vector<int> e;
            std::vector<double> d;
            scan_block(m, bl, S, r.selected, deviance, loo, e, d);
            std::copy(e.begin(), e.end(), E.begin() + bl.a);
            std::copy(d.begin(), d.end(), Dv.begin() + bl.a);
            // Per block: every candidate against the reference.
            double block_min = HUGE_VAL;
            for (int j = 0; j < bl.q; ++j)
                if (E[bl.a + j] >= 0 && !std::isnan(Dv[bl.a + j]) && Dv[bl.a + j] < block_min)
                    block_min = Dv[bl.a + j];
            for (int j = 0; j < bl.q; ++j) {
                const int v = bl.a + j;
                if (r.selected[v]) {
                    EXPECT_EQ(E[v], -1) << what << " skipped column " << v;
                    continue;
                }
                int re;
                double rd;
                reference_candidate(m, loo, S, v + 1, re, rd);
                if (!deviance) {
                    EXPECT_EQ(E[v], re) << what << " errors of candidate " << v;
                    EXPECT_EQ(Dv[v], 0.0) << what;
                } else if (E[v] == -2) {
                    // A count of -2 marks a lower bound in place of an exact deviance. The two
                    // checks together show that skipping the exact figure was harmless: with a
                    // block minimum of 3.0 and a bound of 4.2, the true deviance is at least 4.2
                    // and cannot win.
                    EXPECT_TRUE(Dv[v] <= rd) << what << " bound above the deviance of " << v;
                    EXPECT_TRUE(Dv[v] > block_min) << what << " unrefined " << v
                                                    << " could be the smallest";
                } else {
                    EXPECT_EQ(E[v], re) << what << " errors of candidate " << v;
                    EXPECT_TRUE(same_bits(Dv[v], rd))
                        << what << " deviance of " << v << ": " << Dv[v] << " vs " << rd;
                }
            }
        }
        // The run's choice, from the header's rules.
        int vstar = 0;
        if (!deviance) {
            // A candidate must misclassify fewer than all n samples to be chosen. Otherwise vstar
            // stays 0, which means none, and n errors are recorded. The strict comparison gives
            // ties to the lower index.
            estar = n;
            for (int v = 0; v < p; ++v)
                if (E[v] >= 0 && E[v] < estar) {
                    estar = E[v];
                    vstar = v + 1;
                }
        } else {
            int first = -1;
            for (int v = 0; v < p && first < 0; ++v)
                if (E[v] != -1)
                    first = v;
            // A NaN wins only in first place, as in a running minimum that starts from the first
            // candidate: (NaN, 1.0) picks the first, (2.0, NaN, 1.0) the third.
            if (first >= 0 && std::isnan(Dv[first])) {
                vstar = first + 1;
                estar = E[first];
                dstar = Dv[first];
            } else if (first >= 0) {
                // Bounds take part too, but each lies above an exact deviance of its own block, so
                // none can be the final minimum. The check after the loop would catch a -2 that
                // got through.
                for (int v = 0; v < p; ++v)
                    if (E[v] != -1 && !std::isnan(Dv[v]) && (vstar == 0 || Dv[v] < dstar)) {
                        vstar = v + 1;
                        dstar = Dv[v];
                        estar = E[v];
                    }
                EXPECT_GE(estar, 0) << what << " the chosen candidate was not refined";
            }
        }
        // Counted and recorded before the stopping rules, so the step that ends an automatic run
        // also appears in the records. With a reference of 2 and steps of 0 and 0 errors, both are
        // recorded but only the first variable is absorbed.
        ++size;
        if (size <= slots) {
            r.errors[size - 1] = estar;
            r.deviances[size - 1] = dstar;
            r.path[size - 1] = vstar;
        }
        if (c > 0) {
            // A fixed run ends when no candidate is left, or when the forced variables alone
            // already reach c. It does not ask whether the errors rose.
            if (vstar == 0 || size > c)
                break;
        } else if (estar >= reference) {
            // An automatic run needs strictly fewer errors, under the deviance criterion too. This
            // also covers the case of no candidate: estar is then n, or unchanged and equal to
            // reference, so vstar is at least 1 below.
            break;
        }
        absorb(m, owner(vstar - 1), loo, vstar - 1 - owner(vstar - 1).a, S);
        r.selected[vstar - 1] = 1;
        if (c > 0 && size == c)
            break;
        // The next step has to beat this one, no longer the priors.
        reference = estar;
    }
    for (int v = 0; v < p; ++v)
        if (pb.excluded[v])
            r.selected[v] = 0;
    return r;
}

void expect_same(const vesk_ref::Selection& a, const vesk_ref::Selection& b,
                 const std::string& what)
{
    EXPECT_TRUE(same_bits(a.selected, b.selected)) << what << " selection flags";
    EXPECT_TRUE(same_bits(a.errors, b.errors)) << what << " error record";
    EXPECT_TRUE(same_bits(a.deviances, b.deviances)) << what << " deviance record";
    EXPECT_TRUE(same_bits(a.path, b.path)) << what << " path";
}

std::vector<int> random_cuts(std::mt19937& g, int p)
{
    // For p = 10 the widths are 1 to 5, and the last block is cut short to end at p.
    std::vector<int> cuts{0};
    while (cuts.back() < p) {
        const int w = 1 + static_cast<int>(g() % static_cast<unsigned>(p > 4 ? p / 2 : 2));
        cuts.push_back(std::min(p, cuts.back() + w));
    }
    // Without variables the loop adds nothing; the second 0 makes one empty block, so the scan is
    // still called with zero columns.
    if (p == 0)
        cuts.push_back(0);
    return cuts;
}

// The runs below go at each vector level the processor has.
class ScanLevels : public vesk_test::AtLevel {};

TEST_P(ScanLevels, BlockRunsEqualTheRunAndTheReference)
{
    // Fixed seed, created anew in each test instance, so every level runs the same cases.
    std::mt19937 g(12345);
    int cases = 0;
    for (int seed = 0; seed < 40; ++seed) {
        // Seeds 7, 11 and 13 are kept for the edges: no samples, no variables, a single class.
        const int n = seed == 7 ? 0 : 3 + static_cast<int>(g() % 30);
        const int p = seed == 11 ? 0 : 1 + static_cast<int>(g() % 12);
        const int K = seed == 13 ? 1 : 2 + static_cast<int>(g() % 3);
        for (int opt = 0; opt < 8; ++opt) {
            // Each bit of opt is one switch: 5 means pooled with leave-one-out, by the error
            // criterion.
            const bool pooled = opt & 1, deviance = opt & 2, loo = opt & 4;
            const Problem pb(seed, pooled, n, p, K);
            const int F = static_cast<int>(std::count(pb.forced.begin(), pb.forced.end(), 1));
            const int C = p - F - static_cast<int>(std::count(pb.excluded.begin(),
                                                              pb.excluded.end(), 1));
            // Step counts: 0 records nothing, -p - 1 has room for every variable and a last step
            // that finds none, -2 cuts the records short. The positive count added below lies
            // between F + 1 and F + C, so a fixed run has at least one choice to make and enough
            // candidates for it.
            std::vector<int> steps{0, -p - 1, -2};
            if (C > 0)
                steps.push_back(F + 1 + static_cast<int>(g() % static_cast<unsigned>(C)));
            for (int c : steps) {
                const std::string what = "seed " + std::to_string(seed) + " n " +
                                         std::to_string(n) + " p " + std::to_string(p) + " K " +
                                         std::to_string(K) + " opt " + std::to_string(opt) +
                                         " c " + std::to_string(c);
                const vesk_ref::Selection lib = library_run(pb, deviance, loo, c);
                expect_same(block_run(pb, random_cuts(g, p), deviance, loo, c, what), lib, what);
                expect_same(vesk_ref::select(pb.m, pb.priors, pb.forced, pb.excluded, deviance,
                                             loo, c),
                            lib, what + " (reference)");
                ++cases;
            }
        }
    }
    // 40 seeds, 8 option sets and at least 3 step counts make 960 cases or more.
    EXPECT_GT(cases, 900);
}

// A block wider than one of the scan's internal chunks (4096 columns).
TEST_P(ScanLevels, WideBlockEqualsTheRun)
{
    for (int opt = 0; opt < 8; ++opt) {
        const bool pooled = opt & 1, deviance = opt & 2, loo = opt & 4;
        // 9000 columns make two full chunks and a rest of 808.
        const Problem pb(5, pooled, 9, 9000, 2);
        const std::string what = "wide opt " + std::to_string(opt);
        expect_same(block_run(pb, {0, 9000}, deviance, loo, 3, what),
                    library_run(pb, deviance, loo, 3), what);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ScanLevels, vesk_test::levels(), vesk_test::level_param_name);

// The raw figures of one scan, lower bounds of the candidates the filter
// rules out included, are the same bits at every level: the approximate
// deviances add their terms in the same order whatever the vector width.
// Sample counts around the widths and the groups of lanes side by side;
// the scores after one absorbed variable.
TEST(Scan, FiguresAreTheSameBitsAtEveryLevel)
{
    int compared = 0, bounds = 0;
    for (int n : {5, 8, 12, 15, 16, 17, 23, 31, 33, 47, 126, 203})
        for (int opt = 0; opt < 8; ++opt) {
            const bool pooled = opt & 1, deviance = opt & 2, loo = opt & 4;
            // n also serves as the seed, so the special data of Problem varies along with the
            // sample count; K runs from 2 to 5.
            const Problem pb(n, pooled, n, 48, 2 + n % 4);
            const vesk_ref::Model& m = pb.m;
            const Block whole(m, 0, m.p);
            std::vector<double> S(static_cast<size_t>(m.n) * m.K);
            for (int k = 0; k < m.K; ++k)
                for (int i = 0; i < m.n; ++i)
                    S[i + static_cast<size_t>(k) * m.n] = -2.0 * std::log(pb.priors[k]);
            absorb(m, whole, loo, 0, S);
            std::vector<int> selected(m.p, 0);
            // Column 0 is already in the scores, so the scan must skip it.
            selected[0] = 1;
            std::vector<int> e0, e;
            std::vector<double> d0, d;
            // Level 0 supplies the figures that each higher level is compared with.
            ASSERT_TRUE(vesk_test::enter_level(0));
            scan_block(m, whole, S, selected, deviance, loo, e0, d0);
            for (int level = 1; level <= vesk_test::kHighestLevel; ++level) {
                if (!vesk_test::enter_level(level))
                    continue;
                scan_block(m, whole, S, selected, deviance, loo, e, d);
                const std::string what = "n " + std::to_string(n) + " opt " +
                                         std::to_string(opt) + " " + vesk_test::level_name(level);
                EXPECT_EQ(e0, e) << what;
                EXPECT_TRUE(same_bits(d0, d)) << what;
                ++compared;
            }
            bounds += static_cast<int>(std::count(e0.begin(), e0.end(), -2));
            vesk_test::leave_level();
        }
    if (vesk_test::current_level() == 0)
        GTEST_SKIP() << "only the baseline level on this processor";
    EXPECT_GT(compared, 0);
    // The deviance filter ruled candidates out, so lower bounds were compared.
    EXPECT_GT(bounds, 0);
}

TEST(Scan, AllocationFailureIsReportedInTheArrays)
{
    const Problem pb(4, true, 40, 6, 3);
    const vesk_ref::Model& m = pb.m;
    const Block whole(m, 0, m.p);
    std::vector<double> S(static_cast<size_t>(m.n) * m.K, 0.0);
    std::vector<int> selected(m.p, 0);
    for (int deviance = 0; deviance < 2; ++deviance) {
        std::vector<int> e;
        std::vector<double> d;
        const long before = limited_new::refused();
        {
            // The limit has to let scan_block's own vectors through: for 6 columns the largest is
            // 48 bytes. Nine columns would need 72.
            LimitAllocations limit(64);
            scan_block(m, whole, S, selected, deviance, false, e, d);
        }
        // Shows that a request really was refused, so the marks below come from the failure path.
        EXPECT_GT(limited_new::refused(), before);
        for (int j = 0; j < m.p; ++j) {
            EXPECT_EQ(e[j], -3);
            EXPECT_TRUE(std::isnan(d[j]));
        }
        // And the same call with memory succeeds.
        scan_block(m, whole, S, selected, deviance, false, e, d);
        // Rules out -3 but allows -2, since under the deviance criterion a candidate may have only
        // a bound.
        for (int j = 0; j < m.p; ++j)
            EXPECT_GE(e[j], -2);
    }
}

}  // namespace
