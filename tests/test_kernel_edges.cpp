// Adversarial checks of the filter-and-refine selection kernels.
//
// Random data rarely puts a sample within the few units in the last place
// where a reciprocal in place of a division, or an approximate exp/log,
// decides differently from the exact arithmetic; a filter whose margin is
// too small then still passes. The data sets here are built so that nearly
// every sample sits on the decision boundary: for each sample and candidate
// the value is found by bisection over doubles at which the sample's own
// class and a neighbouring class have exactly equal trial scores, then
// moved by a few units in the last place. Scenarios add what strains the
// error bound: running scores that are large, of mixed sign or nearly
// cancel the contribution, priors near 0 and 1 and zero priors, tiny and
// huge variances, a leave-one-out divisor that is negative or cancels to a
// few units in the last place. Deviance candidates are within-class
// permutations and last-place nudges of one column, so their exact
// deviances tie or differ by a few units in the last place.
//
// Every run is compared bit for bit with the plain reference loops; the
// model arrays are given directly (the kernels must be exact for any
// input, not only for fitted ones).
#include "vesk.h"

#include "host_library.h"
#include "reference/plain.h"
#include "support/levels.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vesk_test::same_bits;

std::string show(const std::vector<double>& a)
{
    std::ostringstream o;
    o.precision(17);
    for (double d : a)
        o << d << ' ';
    return o.str();
}

std::string show(const std::vector<int>& a)
{
    std::ostringstream o;
    for (int d : a)
        o << d << ' ';
    return o.str();
}

struct Problem {
    vesk_ref::Model m;
    std::vector<double> priors;
    std::vector<int> forced;
};

// The library's selection on the same arrays, through the typed interface.
vesk_ref::Selection run_library(const Problem& pb, const std::vector<int>& excluded, bool dev,
                                bool tab, bool loo, int c)
{
    const vesk_ref::Model& m = pb.m;
    std::vector<double> x = m.x, means = m.means, vars = m.vars, priors = pb.priors;
    std::vector<int> y = m.y, counts = m.counts, forced = pb.forced, ex = excluded;
    vesk_test::SelectionOut out(m.p, vesk_ref::record_length(c), 7, 7);
    vesk_test::run_vesk_path({m.n, m.p, m.K, m.pooled, x.data(), y.data(), means.data(),
                              vars.data(), counts.data(), priors.data(), forced.data(), ex.data()},
                             dev, tab, loo, c, out);
    vesk_ref::Selection r;
    r.selected = out.selected;
    r.errors = out.errors;
    r.deviances = out.deviances;
    r.path = out.path;
    return r;
}

// Empty string when the library and the reference agree bit for bit.
std::string compare(const Problem& pb, const std::vector<int>& excluded, bool dev, bool tab,
                    bool loo, int c)
{
    const vesk_ref::Selection want =
        vesk_ref::select(pb.m, pb.priors, pb.forced, excluded, dev, loo, c);
    const vesk_ref::Selection got = run_library(pb, excluded, dev, tab, loo, c);
    std::ostringstream o;
    if (want.path != got.path)
        o << " path want " << show(want.path) << "got " << show(got.path);
    if (want.selected != got.selected)
        o << " selected want " << show(want.selected) << "got " << show(got.selected);
    if (!same_bits(want.errors, got.errors))
        o << " errors want " << show(want.errors) << "got " << show(got.errors);
    if (!same_bits(want.deviances, got.deviances))
        o << " deviances want " << show(want.deviances) << "got " << show(got.deviances);
    return o.str();
}

// Running scores of the reference: -2 ln(prior) plus the forced-in
// variables in ascending order, as the driver absorbs them.
std::vector<double> running_scores(const Problem& pb, bool loo)
{
    const vesk_ref::Model& m = pb.m;
    std::vector<double> S(static_cast<std::size_t>(m.n) * m.K);
    for (int k = 1; k <= m.K; ++k) {
        const double s = -2.0 * std::log(pb.priors[k - 1]);
        for (int i = 1; i <= m.n; ++i)
            S[(i - 1) + static_cast<std::size_t>(k - 1) * m.n] = s;
    }
    for (int v = 1; v <= m.p; ++v)
        if (pb.forced[v - 1] != 0)
            for (int i = 1; i <= m.n; ++i)
                for (int k = 1; k <= m.K; ++k) {
                    double& s = S[(i - 1) + static_cast<std::size_t>(k - 1) * m.n];
                    s = s + vesk_ref::contribution(m, loo, i, v, k);
                }
    return S;
}

double& X(vesk_ref::Model& m, int i, int v) { return m.x[(i - 1) + static_cast<std::size_t>(v - 1) * m.n]; }
double& Mean(vesk_ref::Model& m, int k, int v) { return m.means[(k - 1) + static_cast<std::size_t>(v - 1) * m.K]; }
double& Var(vesk_ref::Model& m, int k, int v)
{
    return m.pooled ? m.vars[v - 1] : m.vars[(k - 1) + static_cast<std::size_t>(v - 1) * m.K];
}

// Exact trial score of sample i for class k under candidate v.
double trial(const vesk_ref::Model& m, const std::vector<double>& S, bool loo, int i, int v, int k)
{
    return S[(i - 1) + static_cast<std::size_t>(k - 1) * m.n] +
           vesk_ref::contribution(m, loo, i, v, k);
}

// How close the constructed samples are to the boundary.
struct Closeness {
    int samples = 0;  // samples placed by bisection
    int ties = 0;     // exactly equal trial scores of the two classes
    int near = 0;     // within 4 units in the last place, ties included
};

// Places x(i, v) where the exact trial scores of classes a and b of sample
// i cross, moved by `offset` doubles. The crossing is looked for in
// [lo, hi]; when that holds no sign change, hi is drawn towards lo. Returns
// false (x left at lo) when no crossing is found.
bool place_on_boundary(vesk_ref::Model& m, const std::vector<double>& S, bool loo, int i, int v,
                       int a, int b, double lo, double hi, int offset, Closeness& cl)
{
    auto f = [&](double x) {
        X(m, i, v) = x;
        return trial(m, S, loo, i, v, b) - trial(m, S, loo, i, v, a);
    };
    const double flo = f(lo);
    double fhi = f(hi);
    if (std::isfinite(flo) && !std::isfinite(fhi)) {
        // Scores blow up towards hi (a leave-one-out variance reaching 0):
        // go to the last finite point, where the sign has usually turned.
        double fin = lo;
        for (int it = 0; it < 200; ++it) {
            const double mid = fin + (hi - fin) / 2;
            if (mid == fin || mid == hi)
                break;
            if (std::isfinite(f(mid)))
                fin = mid;
            else
                hi = mid;
        }
        hi = fin;
        fhi = f(hi);
    }
    for (int it = 0; it < 60 && !(std::isfinite(fhi) && (flo > 0) != (fhi > 0) && fhi != 0);
         ++it) {
        hi = lo + (hi - lo) / 2;
        fhi = f(hi);
    }
    X(m, i, v) = lo;
    if (!std::isfinite(flo) || !std::isfinite(fhi) || (flo > 0) == (fhi > 0) || flo == 0 ||
        fhi == 0)
        return false;
    const bool lo_pos = flo > 0;
    for (int it = 0; it < 2000; ++it) {
        const double mid = lo + (hi - lo) / 2;
        if (mid == lo || mid == hi)
            break;
        const double fm = f(mid);
        if (fm == 0) {
            lo = hi = mid;
            break;
        }
        if ((fm > 0) == lo_pos)
            lo = mid;
        else
            hi = mid;
    }
    double x = lo;
    for (int s = 0; s < std::abs(offset); ++s)
        x = std::nextafter(x, offset > 0 ? HUGE_VAL : -HUGE_VAL);
    X(m, i, v) = x;
    const double ta = trial(m, S, loo, i, v, a), tb = trial(m, S, loo, i, v, b);
    ++cl.samples;
    cl.ties += ta == tb;
    // Closeness on the scale of the terms added, not of the (possibly
    // cancelled) sums.
    const double sa = S[(i - 1) + static_cast<std::size_t>(a - 1) * m.n];
    const double sb = S[(i - 1) + static_cast<std::size_t>(b - 1) * m.n];
    const double big = std::max({std::fabs(ta), std::fabs(tb), std::fabs(sa), std::fabs(sb)});
    cl.near += std::fabs(ta - tb) <= 16.0 * (std::nextafter(big, HUGE_VAL) - big);
    return true;
}

// A problem of n samples (classes 1..K in equal shares, shuffled) and p
// variables, all values 0, variances 1, nothing forced in.
Problem empty_problem(int n, int K, int p, bool pooled, const std::vector<double>& priors,
                      std::mt19937_64& gen)
{
    Problem pb;
    vesk_ref::Model& m = pb.m;
    m.n = n;
    m.K = K;
    m.p = p;
    m.pooled = pooled;
    m.y.resize(m.n);
    for (int i = 0; i < m.n; ++i)
        m.y[i] = 1 + i % m.K;
    std::shuffle(m.y.begin(), m.y.end(), gen);
    m.counts.assign(m.K, 0);
    for (int yy : m.y)
        m.counts[yy - 1] += 1;
    m.x.assign(static_cast<std::size_t>(m.n) * m.p, 0.0);
    m.means.assign(static_cast<std::size_t>(m.K) * m.p, 0.0);
    m.vars.assign(m.pooled ? m.p : static_cast<std::size_t>(m.K) * m.p, 1.0);
    pb.priors = priors;
    pb.forced.assign(m.p, 0);
    return pb;
}

// One error-count scenario. Forced-in variables come first; candidate
// variables follow.
struct Scenario {
    const char* name;
    bool pooled, loo;
    int K, n, F, ncand;
    std::vector<double> priors;
    std::vector<double> fvar;  // per class (pooled: entry 0): forced-in variance
    double fnoise;             // forced-in x: class-1 mean + fnoise * sqrt(var) * N(0, 1)
    double cvar;               // candidate variance of class 1
    double vratio;             // per class: class k's variance cvar * vratio^(k-1), jittered
    double gap;                // distance of neighbouring class means, in sqrt(cvar)
    double center;             // class-1 mean of the candidates
    double from, to;           // where to look for the crossing: m_a + [from, to] (m_b - m_a)
    int min_placed_percent;    // how many samples must be placed on a boundary
    int min_near_percent;      // how many placed ones must end within 16 ulps
    double vjitter = 0.5;      // candidate variances times 1 + vjitter * U(0, 1)
    double mjitter = 0.05;     // mean gaps times 1 + mjitter * U(0, 1)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Builds the data of a scenario: every candidate value on a boundary.
Problem build(const Scenario& sc, Closeness& cl)
{
    std::mt19937_64 gen(12345);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Problem pb = empty_problem(sc.n, sc.K, sc.F + sc.ncand, sc.pooled, sc.priors, gen);
    vesk_ref::Model& m = pb.m;

    for (int v = 1; v <= sc.F; ++v) {
        pb.forced[v - 1] = 1;
        for (int k = 1; k <= m.K; ++k) {
            const double s = sc.fvar[m.pooled ? 0 : k - 1] * (1.0 + 0.25 * u(gen));
            if (!m.pooled || k == 1)
                Var(m, k, v) = s;
            Mean(m, k, v) = 0.7 * (k - 1) * std::sqrt(Var(m, 1, v)) * (0.5 + u(gen));
        }
        for (int i = 1; i <= m.n; ++i)
            X(m, i, v) = Mean(m, 1, v) + sc.fnoise * std::sqrt(Var(m, 1, v)) * g(gen);
    }
    const std::vector<double> S = running_scores(pb, sc.loo);

    for (int v = sc.F + 1; v <= m.p; ++v) {
        const double sd = std::sqrt(sc.cvar);
        for (int k = 1; k <= m.K; ++k) {
            Mean(m, k, v) = sc.center + sc.gap * sd * (k - 1) * (1.0 + sc.mjitter * u(gen));
            if (!m.pooled || k == 1)
                Var(m, k, v) =
                    sc.cvar * std::pow(sc.vratio, k - 1) * (1.0 + sc.vjitter * u(gen));
        }
        for (int i = 1; i <= m.n; ++i) {
            const int a = m.y[i - 1];
            const int b = a == m.K ? a - 1 : (a == 1 || gen() % 2 ? a + 1 : a - 1);
            const double ma = Mean(m, a, v), mb = Mean(m, b, v);
            const int offset = static_cast<int>((i * 7 + v * 3) % 9) - 4;
            if (!place_on_boundary(m, S, sc.loo, i, v, a, b, ma + sc.from * (mb - ma),
                                   ma + sc.to * (mb - ma), offset, cl))
                X(m, i, v) = ma + sd * g(gen);
        }
    }
    return pb;
}

// Every test below runs at each vector level the processor has.
class EdgeErrorCount : public vesk_test::AtLevelWith<Scenario> {};

// Each candidate alone (the others excluded): its exact error count is the
// recorded figure. Then all candidates together, automatic and fixed.
TEST_P(EdgeErrorCount, BoundarySamplesMatchReference)
{
    const Scenario& sc = case_param();
    Closeness cl;
    const Problem pb = build(sc, cl);
    const int total = sc.n * sc.ncand;
    // The construction works: most samples were placed, and close.
    ASSERT_GE(cl.samples * 100, total * sc.min_placed_percent)
        << sc.name << ": " << cl.samples << " of " << total << " placed";
    ASSERT_GE(cl.near * 100, cl.samples * sc.min_near_percent)
        << sc.name << ": " << cl.near << " of " << cl.samples << " within 16 ulps";
    EXPECT_GT(cl.ties, 0) << sc.name;

    const int p = pb.m.p;
    for (int tab = 0; tab <= 1; ++tab) {
        for (int v = sc.F + 1; v <= p; ++v) {
            std::vector<int> excluded(p, 0);
            for (int w = sc.F + 1; w <= p; ++w)
                excluded[w - 1] = w != v;
            const std::string d = compare(pb, excluded, false, tab, sc.loo, sc.F + 1);
            EXPECT_EQ("", d) << sc.name << " candidate " << v << " tab=" << tab;
        }
        const std::vector<int> none(p, 0);
        EXPECT_EQ("", compare(pb, none, false, tab, sc.loo, -p)) << sc.name << " tab=" << tab;
        EXPECT_EQ("", compare(pb, none, false, tab, sc.loo, p)) << sc.name << " tab=" << tab;
        // The deviance criterion on the same boundary data.
        EXPECT_EQ("", compare(pb, none, true, tab, sc.loo, p)) << sc.name << " dev tab=" << tab;
    }
}

const double kLnTiny = -623.83;  // about ln(2^-900)

const Scenario kScenarios[] = {
    // name, pooled, loo, K, n, F, ncand, priors, fvar, fnoise, cvar, vratio, gap, center,
    // from, to, placed%, near%
    {"pooled", true, false, 2, 203, 3, 6, {0.5, 0.5}, {1.0}, 1.0, 1.0, 1.0, 3.0, 0.25, 0, 1, 95,
     90},
    {"pooled_loo", true, true, 2, 203, 3, 6, {0.4, 0.6}, {1.0}, 1.0, 1.0, 1.0, 3.0, 0.25, 0, 1,
     95, 90},
    {"perclass", false, false, 3, 201, 3, 6, {0.3, 0.3, 0.4}, {1.0, 2.0, 0.5}, 1.0, 1.0, 1.7, 3.0,
     0.25, 0, 1, 50, 90},
    {"perclass_loo", false, true, 2, 202, 3, 6, {0.5, 0.5}, {1.0, 2.0}, 1.0, 1.0, 1.7, 3.0, 0.25,
     0, 1, 75, 90},
    {"perclass_loo_k3", false, true, 3, 150, 2, 6, {0.2, 0.5, 0.3}, {1.0, 2.0, 0.5}, 1.0, 1.0, 0.6,
     3.5, -2.0, 0, 1, 75, 90},
    // Classes of 30: samples two standard deviations from their own mean
    // lower the own class's re-estimated variance by a seventh, where the
    // filter's series for it has its largest terms.
    {"perclass_loo_far", false, true, 2, 60, 2, 6, {0.5, 0.5}, {1.0, 2.0}, 1.0, 1.0, 1.3, 4.0,
     0.25, 0, 1, 50, 80},
    // Priors near 0 and near 1: scores of about 1381 against about 2e-16.
    {"priors_near_0_and_1", true, false, 2, 200, 2, 6, {1e-300, 1.0 - 0x1p-52}, {1.0}, 1.0, 1.0,
     1.0, 60.0, 0.0, 0, 1, 95, 90},
    {"priors_near_0_and_1_loo", true, true, 2, 2400, 2, 6, {1.0 - 0x1p-52, 1e-300}, {1.0}, 1.0,
     1.0, 1.0, 42.0, 0.0, 0, 1, 70, 85},
    // A zero prior: class 3 scores +inf throughout; its samples stay off
    // the boundary.
    {"zero_prior", true, false, 3, 150, 2, 6, {0.5, 0.5, 0.0}, {1.0}, 1.0, 1.0, 1.0, 3.0, 0.0, 0,
     1, 40, 90},
    {"zero_prior_perclass_loo", false, true, 3, 150, 2, 6, {0.5, 0.5, 0.0}, {1.0, 1.0, 1.0}, 1.0,
     1.0, 1.3, 3.0, 0.0, 0, 1, 40, 90},
    // Many forced-in variables of tiny variance: running scores near
    // -2495 that the candidate's contribution of about +2493 cancels, so
    // the trial scores are of order 1 while the contributions' rounding is
    // of order 2^-41.
    // (Candidate variances are no powers of two: their reciprocals are
    // inexact.)
    {"cancelling_scores", false, false, 2, 200, 4, 6, {0.5, 0.5}, {0x1p-900, 0x1p-900}, 0.3, 1.3,
     1.0, 2.0 * std::sqrt(-4.0 * kLnTiny - 1.39 - std::log(1.3)), 0.0, 0, 1, 95, 90, 0.0, 0.0},
    // The candidate's own log variance (ln 2^-990, about -686) cancelled by
    // its quotient: trial scores of order 1 from terms of order 700 (so
    // closeness on the scale of the sums says little here).
    {"cancelling_log_variance", false, false, 2, 200, 0, 6, {0.5, 0.5}, {1.0}, 1.0, 0x1.3p-990,
     1.01, 2.0 * std::sqrt(-std::log(0x1.3p-990) - 1.39), 0.0, 0, 1, 95, 10, 0.0, 0.0},
    // Contributions of order 10^6 on running scores of order 1.
    {"large_contributions", false, false, 2, 200, 0, 6, {0.5, 0.5}, {1.0}, 1.0, 1.0, 1.7, 2000.0,
     0.0, 0, 1, 75, 90},
    {"large_contributions_pooled", true, false, 3, 201, 1, 6, {0.3, 0.3, 0.4}, {1.0}, 1.0, 1.0,
     1.0, 2000.0, 0.0, 0, 1, 75, 50},
    // Running scores of mixed sign: class 1 near -1870, class 2 near +2080
    // (log variances of the forced-in variables).
    {"mixed_sign_scores", false, false, 2, 200, 3, 6, {0.5, 0.5}, {0x1p-900, 0x1p1000}, 0.5, 1.0,
     1.0, 90.0, 0.0, 0, 1, 95, 70},
    // Tiny and huge candidate variances, values far from zero.
    {"tiny_variance", true, false, 2, 200, 2, 6, {0.5, 0.5}, {1.0}, 1.0, 0x1p-990, 1.0, 3.0,
     1e-300, 0, 1, 95, 90},
    {"huge_variance", false, false, 2, 200, 2, 6, {0.5, 0.5}, {1.0, 1.0}, 1.0, 0x1p990, 3.0, 3.0,
     1e150, 0, 1, 75, 90},
    // Few samples (dfpool = 6, c = 4/3): the tie c |x - m_a| = |x - m_b|
    // lies 3 mean gaps beyond the own class, where the leave-one-out
    // divisor is negative.
    {"loo_negative_divisor", true, true, 2, 8, 1, 12, {0.5, 0.5}, {1.0}, 1.0, 1.0, 1.0, 4.5, 0.0,
     -5, -1, 40, 90},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, EdgeErrorCount,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), vesk_test::levels()),
                         [](const ::testing::TestParamInfo<std::tuple<Scenario, int>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    vesk_test::level_name(std::get<1>(i.param));
                         });

// Leave-one-out divisor dfpool*s - c*(x - m_y)^2 cancelling to a few units
// in the last place (or to 0) at the point where the own class and class 2
// tie: the trial scores are then about 2^50 times the contributions of the
// forced-in variable, and equal to within a few units in the last place.
class EdgeLooDivisor : public vesk_test::AtLevel {};

TEST_P(EdgeLooDivisor, CancellingDivisorAtTheTie)
{
    std::mt19937_64 gen(99);
    Problem pb = empty_problem(120, 2, 1 + 8, true, {0.5, 0.5}, gen);
    vesk_ref::Model& m = pb.m;
    pb.forced[0] = 1;
    std::normal_distribution<double> g(0.0, 1.0);
    for (int i = 1; i <= m.n; ++i)
        X(m, i, 1) = g(gen);
    Mean(m, 2, 1) = 0.5;
    const double c = 60.0 / 59.0;
    const int dfpool = m.n - m.K;
    int cancelled = 0, zero = 0, negative = 0;
    for (int v = 2; v <= m.p; ++v) {
        const double s = 1.0 + 0.125 * (v - 2);
        Var(m, 1, v) = s;
        const double m1 = 0.25 * v;
        Mean(m, 1, v) = m1;
        // Zero of the divisor, and class 2's mean where c |x - m1| = |x - m2|.
        const double xs = m1 + std::sqrt(dfpool * s / c);
        Mean(m, 2, v) = xs + c * (xs - m1);
        for (int i = 1; i <= m.n; ++i) {
            if (m.y[i - 1] == 1) {
                double x = xs;
                const int off = static_cast<int>((i * 5 + v) % 13) - 6;
                for (int t = 0; t < std::abs(off); ++t)
                    x = std::nextafter(x, off > 0 ? HUGE_VAL : -HUGE_VAL);
                X(m, i, v) = x;
                const double dy = x - m1;
                const double den = static_cast<double>(dfpool) * s - c * (dy * dy);
                cancelled += std::fabs(den) <= 0x1p-40 * dfpool * s;
                zero += den == 0.0;
                negative += den < 0.0;
            } else {
                X(m, i, v) = Mean(m, 2, v) + g(gen);
            }
        }
    }
    ASSERT_GT(cancelled, 200);
    EXPECT_GT(zero, 0);
    EXPECT_GT(negative, 0);
    const int p = m.p;
    for (int tab = 0; tab <= 1; ++tab) {
        for (int v = 2; v <= p; ++v) {
            std::vector<int> excluded(p, 0);
            for (int w = 2; w <= p; ++w)
                excluded[w - 1] = w != v;
            EXPECT_EQ("", compare(pb, excluded, false, tab, true, 2))
                << "candidate " << v << " tab=" << tab;
            EXPECT_EQ("", compare(pb, excluded, true, tab, true, 2))
                << "deviance candidate " << v << " tab=" << tab;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EdgeLooDivisor, vesk_test::levels(),
                         vesk_test::level_param_name);

// One class: every sample is predicted correctly, every deviance term is 0.
class EdgeOneClass : public vesk_test::AtLevel {};

TEST_P(EdgeOneClass, BothCriteriaBothModels)
{
    Problem pb;
    vesk_ref::Model& m = pb.m;
    m.n = 37;
    m.K = 1;
    m.p = 5;
    m.y.assign(m.n, 1);
    m.counts = {m.n};
    std::mt19937_64 gen(5);
    std::normal_distribution<double> g(0.0, 1.0);
    m.x.resize(static_cast<std::size_t>(m.n) * m.p);
    for (double& x : m.x)
        x = g(gen);
    m.means.assign(m.p, 0.1);
    pb.priors = {0.7};
    pb.forced.assign(m.p, 0);
    pb.forced[1] = 1;
    for (int pooled = 0; pooled <= 1; ++pooled) {
        // One row of variances: the pooled formulas either way.
        m.pooled = true;
        m.vars.assign(m.p, pooled ? 2.0 : 0.5);
        for (int cfg = 0; cfg < 8; ++cfg) {
            const bool dev = cfg & 1, tab = cfg & 2, loo = cfg & 4;
            const std::vector<int> none(m.p, 0);
            EXPECT_EQ("", compare(pb, none, dev, tab, loo, -m.p)) << cfg;
            EXPECT_EQ("", compare(pb, none, dev, tab, loo, 3)) << cfg;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EdgeOneClass, vesk_test::levels(),
                         vesk_test::level_param_name);

// Deviance candidates whose exact deviances tie or differ in the last
// places: within-class permutations of one column (the same terms summed in
// another order), the column itself repeated (exact ties; the first must
// win), and copies with one value nudged by a few units in the last place.
struct DevScenario {
    const char* name;
    bool pooled, loo;
    int K, n, F;
    std::vector<double> priors;
    double xoff = 0.0;   // added to every candidate value
    double mgap = 0.8;   // distance of neighbouring class means
};

void PrintTo(const DevScenario& s, std::ostream* os) { *os << s.name; }

class EdgeDeviance : public vesk_test::AtLevelWith<DevScenario> {};

void check_near_tied(const DevScenario& sc, unsigned seed)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int perms = 10, nudges = 16;
    Problem pb = empty_problem(sc.n, sc.K, sc.F + 2 + perms + nudges, sc.pooled, sc.priors, gen);
    vesk_ref::Model& m = pb.m;
    // Class means and variances shared by every candidate.
    std::vector<double> mk(m.K), sk(m.K);
    for (int k = 0; k < m.K; ++k) {
        mk[k] = sc.mgap * k;
        sk[k] = 1.3 + 0.3 * k;  // no power of two: inexact reciprocals
    }
    for (int v = 1; v <= m.p; ++v)
        for (int k = 1; k <= m.K; ++k) {
            Mean(m, k, v) = mk[k - 1];
            if (!m.pooled || k == 1)
                Var(m, k, v) = sk[k - 1];
        }
    // Forced-in variables: constant columns, so that every sample of a
    // class keeps the same running scores and permuting samples within a
    // class only reorders the deviance's terms.
    for (int v = 1; v <= sc.F; ++v) {
        pb.forced[v - 1] = 1;
        const double val = 0.3 * v;
        for (int i = 1; i <= m.n; ++i)
            X(m, i, v) = val;
    }
    const int base = sc.F + 1;
    for (int i = 1; i <= m.n; ++i)
        X(m, i, base) = sc.xoff + mk[m.y[i - 1] - 1] + 1.3 * g(gen);
    // Repeated column: an exact tie with the base.
    for (int i = 1; i <= m.n; ++i)
        X(m, i, base + 1) = X(m, i, base);
    // Within-class permutations.
    std::vector<std::vector<int>> members(m.K);
    for (int i = 1; i <= m.n; ++i)
        members[m.y[i - 1] - 1].push_back(i);
    for (int q = 0; q < perms; ++q) {
        const int v = base + 2 + q;
        for (int k = 0; k < m.K; ++k) {
            std::vector<int> perm = members[k];
            std::shuffle(perm.begin(), perm.end(), gen);
            for (std::size_t j = 0; j < perm.size(); ++j)
                X(m, members[k][j], v) = X(m, perm[j], base);
        }
    }
    // Nudged copies: one value moved by 1..3 units in the last place, or
    // (every other copy) about half the values moved by one or two, so
    // that many samples' approximate terms change independently.
    for (int q = 0; q < nudges; ++q) {
        const int v = base + 2 + perms + q;
        for (int i = 1; i <= m.n; ++i)
            X(m, i, v) = X(m, i, base);
        if (q % 2 == 0) {
            const int i = 1 + static_cast<int>(gen() % m.n);
            double& x = X(m, i, v);
            for (int t = 0; t <= q % 3; ++t)
                x = std::nextafter(x, q % 4 ? HUGE_VAL : -HUGE_VAL);
        } else {
            for (int i = 1; i <= m.n; ++i) {
                const unsigned r = static_cast<unsigned>(gen() % 8);
                double& x = X(m, i, v);
                for (unsigned t = 0; t < (r < 4 ? 0u : r < 6 ? 1u : 2u); ++t)
                    x = std::nextafter(x, r % 2 ? HUGE_VAL : -HUGE_VAL);
            }
        }
    }

    // The exact deviances of the first step really are (near) ties.
    const std::vector<double> S = running_scores(pb, sc.loo);
    std::vector<double> D(m.p + 1, 0.0);
    int ties = 0, distinct = 0;
    for (int v = base; v <= m.p; ++v) {
        double d = 0.0;
        std::vector<double> t(m.K);
        for (int i = 1; i <= m.n; ++i) {
            double mn = HUGE_VAL;
            for (int k = 1; k <= m.K; ++k) {
                t[k - 1] = trial(m, S, sc.loo, i, v, k);
                mn = k == 1 || t[k - 1] < mn ? t[k - 1] : mn;
            }
            double sum = 0.0;
            for (int k = 1; k <= m.K; ++k)
                sum = sum + std::exp(-0.5 * (t[k - 1] - mn));
            d = d + (2.0 * std::log(sum) + (t[m.y[i - 1] - 1] - mn));
        }
        D[v] = d;
    }
    for (int v = base + 1; v <= m.p; ++v) {
        ties += D[v] == D[base];
        distinct += D[v] != D[base] && std::fabs(D[v] - D[base]) <= 64 * 0x1p-52 * D[base];
    }
    if (std::isfinite(D[base])) {
        EXPECT_GT(ties, 0) << sc.name;
        EXPECT_GT(distinct, 0) << sc.name << ": no candidate within 64 ulps but apart";
    }

    for (int tab = 0; tab <= 1; ++tab) {
        const std::vector<int> none(m.p, 0);
        EXPECT_EQ("", compare(pb, none, true, tab, sc.loo, sc.F + 3)) << sc.name << " tab=" << tab;
        EXPECT_EQ("", compare(pb, none, true, tab, sc.loo, -m.p)) << sc.name << " tab=" << tab;
        // Pairs (base, other) alone: each exact comparison in turn.
        for (int v = base + 1; v <= m.p; ++v) {
            std::vector<int> excluded(m.p, 1);
            for (int w = 1; w <= sc.F; ++w)
                excluded[w - 1] = 0;
            excluded[base - 1] = 0;
            excluded[v - 1] = 0;
            EXPECT_EQ("", compare(pb, excluded, true, tab, sc.loo, sc.F + 1))
                << sc.name << " tab=" << tab << " pair with " << v;
        }
    }
}

// A few data sets per scenario: whether a too small bound shows depends
// on which near-tied candidate the approximation happens to favour.
TEST_P(EdgeDeviance, NearTiedCandidatesMatchReference)
{
    for (unsigned seed : {777u, 778u, 779u})
        check_near_tied(case_param(), seed);
}

const DevScenario kDevScenarios[] = {
    {"pooled", true, false, 3, 157, 0, {0.3, 0.3, 0.4}},
    {"pooled_loo", true, true, 3, 157, 1, {0.3, 0.3, 0.4}},
    {"perclass", false, false, 3, 157, 2, {0.3, 0.3, 0.4}},
    {"perclass_loo", false, true, 2, 158, 0, {0.5, 0.5}},
    {"perclass_loo_k4", false, true, 4, 203, 1, {0.25, 0.25, 0.25, 0.25}},
    {"priors_near_0_and_1", true, false, 2, 158, 0, {1e-12, 1.0 - 1e-12}},
    {"zero_prior", false, false, 3, 157, 0, {0.5, 0.5, 0.0}},
    // Values 10^6 from means 10^-5 apart: contributions of order 10^12
    // whose differences are of order 10, so the error of the contributions
    // (not of exp and log) dominates the deviance bound.
    {"huge_contributions", true, false, 3, 157, 0, {0.3, 0.3, 0.4}, 1e6, 1e-5},
    {"huge_contributions_loo", true, true, 3, 157, 0, {0.3, 0.3, 0.4}, 1e6, 1e-5},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, EdgeDeviance,
                         ::testing::Combine(::testing::ValuesIn(kDevScenarios), vesk_test::levels()),
                         [](const ::testing::TestParamInfo<std::tuple<DevScenario, int>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    vesk_test::level_name(std::get<1>(i.param));
                         });

// The same boundary data through the host entry point, loaded by path.
class EdgeHost : public vesk_test::AtLevel {};

TEST_P(EdgeHost, PathWrapMatchesReference)
{
    using PathWrap = void(const int*, const int*, const int*, const double*, const int*,
                          const double*, const double*, const int*, const double*, const int*,
                          const int*, int*, const int*, const int*, const int*, const int*,
                          const int*, double*, double*, int*);
    HostLibrary lib;
    auto wrap = lib.get<PathWrap>("veskpathwrap");
    for (const Scenario& sc : kScenarios) {
        Closeness cl;
        const Problem pb = build(sc, cl);
        const vesk_ref::Model& m = pb.m;
        for (int cfg = 0; cfg < 4; ++cfg) {
            const int dev = cfg & 1, tab = (cfg >> 1) & 1, loo = sc.loo, pooled = m.pooled;
            const int steps = -m.p;
            const int G = vesk_ref::record_length(steps);
            const std::vector<int> none(m.p, 0);
            const vesk_ref::Selection want =
                vesk_ref::select(m, pb.priors, pb.forced, none, dev, loo, steps);
            vesk_ref::Selection got;
            got.selected.assign(m.p, 7);
            got.errors.assign(G, 7.0);
            got.deviances.assign(G, 7.0);
            got.path.assign(G, 7);
            wrap(&m.n, &m.p, &m.K, m.x.data(), m.y.data(), m.means.data(), m.vars.data(),
                 m.counts.data(), pb.priors.data(), pb.forced.data(), none.data(),
                 got.selected.data(), &pooled, &dev, &tab, &loo, &steps, got.errors.data(),
                 got.deviances.data(), got.path.data());
            EXPECT_EQ(want.path, got.path) << sc.name << " cfg " << cfg;
            EXPECT_EQ(want.selected, got.selected) << sc.name << " cfg " << cfg;
            EXPECT_TRUE(same_bits(want.errors, got.errors)) << sc.name << " cfg " << cfg;
            EXPECT_TRUE(same_bits(want.deviances, got.deviances)) << sc.name << " cfg " << cfg;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EdgeHost, vesk_test::levels(),
                         vesk_test::level_param_name);

}  // namespace
