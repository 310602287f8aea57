// The deviance filter's bound where it is tightest: deviance terms near 0.
//
// A sample whose own class scores far below the others has a term of
// about 2 sum_k exp(-(t_k - t_y)/2), and the exact code's sum
// 1 + exp(...) rounds to the doubles next to 1: the exact and the
// approximate evaluations differ by a unit in the last place of 1 (a term
// of 2^-51) whenever their sums fall on either side of a midpoint between
// two doubles. The lanes and data here put samples on those midpoints, so
// that a bound without its allowance for these roundings fails, together
// with terms from 1 down to far below 2^-53, many classes, misclassified
// samples and trial scores whose error bound E is large.
//
// Checked: each lane's error term against its exact term (before the
// final doubling, which would hide a factor below 2); every candidate's
// interval against its exact deviance from the plain loops of
// tests/reference/plain.h; whole selections by deviance, bit for bit.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "deviance_terms.h"
#include "step_kernels.h"
#include "step_work.h"
#include "vesk.h"

#include "reference/plain.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vesk_simd::vd;

// A sample's term by the plain loop (first minimum, class order).
double exact_term(const std::vector<double>& t, int y)
{
    double mn = t[0];
    for (std::size_t k = 1; k < t.size(); ++k)
        if (t[k] < mn)
            mn = t[k];
    double sum = 0.0;
    for (double tk : t)
        sum = sum + std::exp(-0.5 * (tk - mn));
    return 2.0 * std::log(sum) + (t[y - 1] - mn);
}

// The sum of the approximate evaluation: exp_approx in class order.
double approx_sum(const std::vector<double>& t)
{
    const double mn = *std::min_element(t.begin(), t.end());
    double sum = 0.0;
    for (double tk : t) {
        const double a = -0.5 * (tk - mn);
        sum = sum + vesk_simd::exp_approx(vd{a, a, a, a})[0];
    }
    return sum;
}

double exact_sum(const std::vector<double>& t)
{
    const double mn = *std::min_element(t.begin(), t.end());
    double sum = 0.0;
    for (double tk : t)
        sum = sum + std::exp(-0.5 * (tk - mn));
    return sum;
}

// One lane: exact trial scores, the approximate ones the filter sees
// (within E of them), the own class.
struct Lane {
    std::vector<double> t, ta;
    int y;
    double E;
};

// Runs the lanes (all of K classes) through deviance_terms four at a
// time; every lane's error term must cover the distance of its
// approximate term from the exact one. Returns the largest ratio seen.
double check_lanes(const std::vector<Lane>& lanes, int K, const char* what)
{
    double worst = 0.0;
    std::vector<double> t(4 * K);
    for (std::size_t l0 = 0; l0 < lanes.size(); l0 += 4) {
        vd ty, E;
        for (int l = 0; l < 4; ++l) {
            const Lane& a = lanes[std::min(l0 + l, lanes.size() - 1)];
            for (int k = 0; k < K; ++k)
                t[4 * k + l] = a.ta[k];
            ty[l] = a.ta[a.y - 1];
            E[l] = a.E;
        }
        vd term, eps;
        vesk_kernels::deviance_terms<1>(t.data(), K, &ty, &E, &term, &eps);
        for (int l = 0; l < 4 && l0 + l < lanes.size(); ++l) {
            const Lane& a = lanes[l0 + l];
            const double T = exact_term(a.t, a.y);
            const double err = std::fabs(T - term[l]);
            EXPECT_LE(err, eps[l]) << what << ": K " << K << ", y " << a.y << ", E " << a.E
                                   << ", exact " << T << ", approximate " << term[l];
            if (eps[l] > 0)
                worst = std::max(worst, err / eps[l]);
        }
    }
    return worst;
}

// Scores of a lane with the own class at `base` and class k at base + d[k].
Lane make_lane(double base, const std::vector<double>& d, int y, double E = 0.0)
{
    Lane a{std::vector<double>(d.size()), {}, y, E};
    for (std::size_t k = 0; k < d.size(); ++k)
        a.t[k] = base + d[k];
    a.ta = a.t;
    return a;
}

// Lanes whose exact and approximate sums round apart near 1. The own
// class comes first; each other class in turn is placed, double by double,
// around the distance where its e = exp(-d/2) is a midpoint (2j + 1) 2^-53
// between the doubles above 1, at the distance that leaves the two partial
// sums furthest apart (up to a unit in the last place of 1 per class).
// With `spread` false only one other class is placed and the rest lie far
// away (their exps 0 or about 2^-1020). Every other lane then has its own
// class moved to a random position, where the sums still round apart.
std::vector<Lane> midpoint_lanes(int K, std::mt19937_64& gen, int want, bool spread = true)
{
    std::vector<Lane> out;
    std::uniform_int_distribution<int> jd(0, 3000), pos(1, K);
    for (int l = 0; static_cast<int>(out.size()) < want && l < 8 * want && K > 1; ++l) {
        std::vector<double> dist(K, 3000.0);
        dist[0] = 0.0;
        for (int k = 1; k < (spread ? K : 2); ++k) {
            const int j = l % 4 == 0 ? 0 : jd(gen);
            double d = -2.0 * std::log((2 * j + 1) * 0x1p-53), best = d, gap = -1.0;
            for (int s = 0; s < 3000; ++s, d = std::nextafter(d, s % 2 ? HUGE_VAL : -HUGE_VAL)) {
                dist[k] = d;
                std::vector<double> head(dist.begin(), dist.begin() + k + 1);
                const double g = std::fabs(exact_sum(head) - approx_sum(head));
                if (g > gap) {
                    gap = g;
                    best = d;
                }
            }
            dist[k] = best;
        }
        Lane a = make_lane(0.0, dist, 1);
        if (exact_sum(a.t) == approx_sum(a.t))
            continue;
        // Own class elsewhere where the sums still round apart.
        const int y = l % 2 ? 1 : pos(gen);
        Lane b = a;
        std::swap(b.t[0], b.t[y - 1]);
        b.ta = b.t;
        b.y = y;
        out.push_back(exact_sum(b.t) != approx_sum(b.t) ? b : a);
    }
    return out;
}

// Own class y at the minimum, the others at distances whose exps are
// 2^-a, a uniform in [0, amax]; with `mixed`, some lanes misclassified or
// tied with another class.
std::vector<Lane> random_lanes(int K, int count, double amax, bool mixed, std::mt19937_64& gen)
{
    std::vector<Lane> out;
    std::uniform_real_distribution<double> ua(0.0, amax), ub(-300.0, 300.0), u01(0.0, 1.0);
    std::uniform_int_distribution<int> pos(1, K);
    for (int l = 0; l < count; ++l) {
        const int y = pos(gen);
        std::vector<double> d(K);
        for (int k = 0; k < K; ++k)
            d[k] = k + 1 == y ? 0.0 : 2.0 * ua(gen) * 0.6931471805599453;
        if (mixed && K > 1) {
            const double r = u01(gen);
            int o = pos(gen);
            while (o == y)
                o = pos(gen);
            if (r < 0.2)
                d[o - 1] = 0.0;  // tie: F >= 2 ln 2
            else if (r < 0.4)
                d[y - 1] = 3.0 * u01(gen);  // own class above another
        }
        out.push_back(make_lane(l % 2 ? ub(gen) : 0.0, d, y));
    }
    return out;
}

// The approximate scores moved by up to E from the exact ones, in the
// direction that moves the term most (own class up, others down, or the
// reverse).
std::vector<Lane> shifted(std::vector<Lane> lanes, double E)
{
    for (std::size_t l = 0; l < lanes.size(); ++l) {
        Lane& a = lanes[l];
        a.E = E;
        const double s = l % 2 ? 1.0 : -1.0;
        for (std::size_t k = 0; k < a.t.size(); ++k) {
            const double dir = static_cast<int>(k) + 1 == a.y ? s : -s;
            double v = a.t[k] + dir * E;
            while (std::fabs(v - a.t[k]) > E)  // the rounding of the shift
                v = std::nextafter(v, a.t[k]);
            a.ta[k] = v;
        }
    }
    return lanes;
}

// Exact trial scores (the table's case): the lane's error term covers
// the roundings near 1, down to the smallest terms, for any K.
TEST(DevianceTerms, ExactScoresNearZeroTerms)
{
    std::mt19937_64 gen(11);
    for (int K : {2, 3, 5, 12, 40}) {
        SCOPED_TRACE("K " + std::to_string(K));
        const std::vector<Lane> mid = midpoint_lanes(K, gen, 64);
        // The fixture puts lanes where the two sums round apart.
        EXPECT_GE(mid.size(), 32u);
        // Roundings apart by a unit near 1 for each class: most of the
        // allowance for them is used.
        EXPECT_GT(check_lanes(mid, K, "midpoint"), 0.4);
        check_lanes(midpoint_lanes(K, gen, 32, false), K, "one midpoint");
        check_lanes(random_lanes(K, 400, 80.0, false, gen), K, "near zero");
        check_lanes(random_lanes(K, 400, 8.0, true, gen), K, "mixed");
    }
}

// Approximate scores within E of the exact ones: the scores' share of the
// bound is relative to the term for small E and 2E beyond.
TEST(DevianceTerms, ScoreErrorRelativeToTheTerm)
{
    std::mt19937_64 gen(12);
    for (int K : {2, 3, 7}) {
        for (double E : {0x1p-40, 0x1p-20, 0x1p-8, 0x1.8p-7, 0.3, 2.0}) {
            SCOPED_TRACE("K " + std::to_string(K) + ", E " + std::to_string(E));
            check_lanes(shifted(random_lanes(K, 200, 60.0, false, gen), E), K, "near zero");
            check_lanes(shifted(random_lanes(K, 200, 6.0, true, gen), E), K, "mixed");
            check_lanes(shifted(midpoint_lanes(K, gen, 16), E), K, "midpoint");
        }
    }
}

// The stated bound of log_approx above 1 that the term's bound uses:
// relative to the result, also next to 1 (where the deviance sums of
// separated classes lie) and where the mantissa splits at sqrt(2).
TEST(DevianceTerms, LogRelativeAboveOne)
{
    auto log1 = [](double x) { return vesk_simd::log_approx(vd{x, x, x, x})[0]; };
    std::vector<double> xs;
    for (int s = 0; s < 20000; ++s)
        xs.push_back(1.0 + s * 0x1p-52);
    for (int e = -52; e <= 9; ++e)
        for (double f : {1.0, 1.0 + 0x1p-52, 1.4142135623730949, 1.4142135623730951,
                         1.4142135623730954, 2.0 - 0x1p-52})
            xs.push_back(e < 0 ? 1.0 + std::ldexp(f, e) : std::ldexp(f, e));
    std::mt19937_64 gen(13);
    std::uniform_real_distribution<double> um(1.0, 2.0), ul(0.0, 12.0);
    for (int i = 0; i < 200000; ++i) {
        xs.push_back(um(gen));
        xs.push_back(std::exp2(ul(gen)));
    }
    double worst = 0.0;
    for (double x : xs) {
        const double l = log1(x);
        // x - 1 is exact on [1, 2]; long double carries 11 more bits.
        const long double ref = x <= 2.0 ? log1pl(static_cast<long double>(x - 1.0))
                                         : logl(static_cast<long double>(x));
        const long double err = fabsl(static_cast<long double>(l) - ref);
        ASSERT_LE(err, 0x1p-32L * l) << "log at " << x;
        if (l > 0)
            worst = std::max(worst, static_cast<double>(err / l));
    }
    EXPECT_LT(worst, 0x1p-33);
    EXPECT_EQ(0.0, log1(1.0));
    EXPECT_EQ(1.0, vesk_simd::exp_approx(vd{-0.0, 0.0, -0.0, 0.0})[0]);
}

// ------------------------------------------------------------ candidates

struct Scenario {
    const char* name;
    bool pooled, loo;
    int K, n, p;
    double amin, amax;  // the other classes' exps about 2^-a
    double offset;      // added to every running score
    double xscale;      // values and means times this
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

double& at(std::vector<double>& a, int rows, int i, int j)
{
    return a[(i - 1) + static_cast<std::size_t>(j - 1) * rows];
}

// A model with class means 0.5 k apart (times xscale) and values near
// their class's mean, and running scores that put each sample's other
// classes 2 a ln 2 above its own. Samples i with i mod 4 == 0 are placed,
// for candidate 1 + (i / 4) mod p, where the exact sum rounds apart from
// the approximate one (exact scores: the table's case).
struct Built {
    vesk_ref::Model m;
    std::vector<double> S;
    int midpoints = 0;
};

Built build(const Scenario& sc, std::mt19937_64& gen)
{
    Built b;
    vesk_ref::Model& m = b.m;
    m.n = sc.n;
    m.p = sc.p;
    m.K = sc.K;
    m.pooled = sc.pooled;
    m.y.resize(m.n);
    for (int i = 0; i < m.n; ++i)
        m.y[i] = 1 + i % m.K;
    std::shuffle(m.y.begin(), m.y.end(), gen);
    m.counts.assign(m.K, 0);
    for (int y : m.y)
        ++m.counts[y - 1];
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> ua(sc.amin, sc.amax);
    m.means.resize(static_cast<std::size_t>(m.K) * m.p);
    m.vars.resize(m.pooled ? m.p : static_cast<std::size_t>(m.K) * m.p);
    m.x.resize(static_cast<std::size_t>(m.n) * m.p);
    for (int v = 1; v <= m.p; ++v) {
        for (int k = 1; k <= m.K; ++k)
            at(m.means, m.K, k, v) = sc.xscale * (0.5 * k + 0.01 * g(gen));
        for (int r = 1; r <= (m.pooled ? 1 : m.K); ++r)
            at(m.vars, m.pooled ? 1 : m.K, r, v) = sc.xscale * sc.xscale * (1.1 + 0.1 * r);
        for (int i = 1; i <= m.n; ++i)
            at(m.x, m.n, i, v) = at(m.means, m.K, m.y[i - 1], v) + sc.xscale * 0.3 * g(gen);
    }
    b.S.resize(static_cast<std::size_t>(m.n) * m.K);
    std::vector<double> t(m.K);
    for (int i = 1; i <= m.n; ++i) {
        const int y = m.y[i - 1];
        for (int k = 1; k <= m.K; ++k)
            at(b.S, m.n, i, k) = sc.offset + (k == y ? 0.0 : 2.0 * ua(gen) * 0.6931471805599453);
        if (i % 4 != 0 || m.K < 2)
            continue;
        const int v = 1 + (i / 4) % m.p;
        const int o = y == 1 ? 2 : 1;
        for (int k = 1; k <= m.K; ++k)
            if (k != y && k != o)
                at(b.S, m.n, i, k) = sc.offset + 3000.0;
        // The other class's score where the exact e is a midpoint.
        auto trial = [&](int k) {
            return at(b.S, m.n, i, k) + vesk_ref::contribution(m, sc.loo, i, v, k);
        };
        const double e = (2 * (i % 7) + 1) * 0x1p-53;
        double& so = at(b.S, m.n, i, o);
        so = so + ((trial(y) - trial(o)) - 2.0 * std::log(e));
        for (int s = 0; s < 4000; ++s) {
            for (int k = 1; k <= m.K; ++k)
                t[k - 1] = trial(k);
            if (exact_sum(t) != approx_sum(t)) {
                ++b.midpoints;
                break;
            }
            so = std::nextafter(so, s % 2 ? HUGE_VAL : -HUGE_VAL);
        }
    }
    return b;
}

// The exact deviance of candidate v by the plain loops.
double plain_deviance(const Built& b, bool loo, int v)
{
    const vesk_ref::Model& m = b.m;
    std::vector<double> t(m.K);
    double D = 0.0;
    for (int i = 1; i <= m.n; ++i) {
        for (int k = 1; k <= m.K; ++k)
            t[k - 1] = b.S[(i - 1) + static_cast<std::size_t>(k - 1) * m.n] +
                       vesk_ref::contribution(m, loo, i, v, k);
        D = D + exact_term(t, m.y[i - 1]);
    }
    return D;
}

class DevianceIntervals : public ::testing::TestWithParam<Scenario> {};

// Every candidate's interval holds its exact deviance, and is narrow:
// relative to the deviance, with a floor of a few units in the last place
// per sample.
TEST_P(DevianceIntervals, HoldTheExactDeviance)
{
    const Scenario& sc = GetParam();
    std::mt19937_64 gen(21);
    for (int rep = 0; rep < 3; ++rep) {
        Built b = build(sc, gen);
        vesk_ref::Model& m = b.m;
        // Scores of 10^7 are too coarse (a unit in their last place moves
        // e by 10^-9 relative) to put e within the approximation's error.
        if (sc.offset == 0.0) {
            EXPECT_GT(b.midpoints, m.n / 16) << "samples placed on midpoints";
        }
        TMatrix<double> X(m.x.data(), m.n, m.p), M(m.means.data(), m.K, m.p),
            V(m.vars.data(), m.pooled ? 1 : m.K, m.p), S(b.S.data(), m.n, m.K);
        TVector<int> Y(m.y.data(), m.n), C(m.counts.data(), m.K), sel(m.p);
        sel = 0;
        std::vector<double> D(m.p + 1);
        for (int v = 1; v <= m.p; ++v)
            D[v] = plain_deviance(b, sc.loo, v);
        for (int tab = 0; tab <= 1; ++tab) {
            SCOPED_TRACE(std::string(sc.name) + (tab ? ", table" : "") + ", rep " +
                         std::to_string(rep));
            Robject r(X, Y, M, V, C, tab != 0, sc.loo);
            vesk_kernels::StepWork w(r);
            vesk_kernels::candidate_deviances(r, S, sel, w);
            ASSERT_EQ(m.p, w.ncand);
            for (int c = 0; c < w.ncand; ++c) {
                const int v = w.cand[c];
                const double Dp = w.dapprox[c], e = w.dbound[c];
                ASSERT_TRUE(std::isfinite(e)) << "candidate " << v;
                EXPECT_LE(Dp - e, D[v]) << "candidate " << v << ": exact " << D[v];
                EXPECT_GE(Dp + e, D[v]) << "candidate " << v << ": exact " << D[v];
                EXPECT_LE(e, 0x1p-20 * Dp + m.n * m.K * 0x1p-44) << "candidate " << v;
            }
        }
    }
}

const Scenario kScenarios[] = {
    {"pooled", true, false, 2, 203, 24, 20.0, 60.0, 0.0, 1.0},
    {"pooled_loo", true, true, 3, 203, 24, 20.0, 60.0, 0.0, 1.0},
    {"perclass", false, false, 3, 203, 24, 20.0, 60.0, 0.0, 1.0},
    {"perclass_loo", false, true, 2, 206, 24, 20.0, 60.0, 0.0, 1.0},
    // Exps from 2^-40 to far below the doubles next to 1.
    {"tiny_terms", true, false, 3, 203, 24, 40.0, 200.0, 0.0, 1.0},
    {"many_classes", true, false, 12, 205, 16, 20.0, 70.0, 0.0, 1.0},
    {"many_classes_perclass_loo", false, true, 9, 207, 16, 20.0, 70.0, 0.0, 1.0},
    // Large scores (E of the trial scores far above the terms' roundings)
    // and large contributions with small differences.
    {"large_scores", true, false, 3, 203, 24, 20.0, 60.0, 1e7, 1.0},
    {"large_contributions_loo", false, true, 3, 203, 24, 20.0, 60.0, 0.0, 1e5},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, DevianceIntervals, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

// ------------------------------------------------------------ selections

// Classes separated by a few variables whose class means lie 6 standard
// deviations apart, then noise variables, copies (exact ties) and copies
// nudged by a unit in the last place: after a few steps the deviance falls
// to 10^-10 and below, then to 0 for many candidates at once (the first
// must win).
vesk_ref::Model separated(int n, int K, bool pooled, std::mt19937_64& gen)
{
    const int strong = 3, noise = 60, copies = 12;
    const int p = strong + noise + copies;
    std::vector<int> y(n);
    for (int i = 0; i < n; ++i)
        y[i] = 1 + i % K;
    std::shuffle(y.begin(), y.end(), gen);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n) * p);
    for (int v = 1; v <= p; ++v)
        for (int i = 1; i <= n; ++i) {
            double& xv = x[(i - 1) + static_cast<std::size_t>(v - 1) * n];
            if (v <= strong)
                xv = 6.0 * ((y[i - 1] + v) % K) + g(gen);
            else if (v <= strong + noise)
                xv = 0.3 * y[i - 1] * (v % 3) + g(gen);
            else {
                const int src = strong + 1 + (v - strong - noise - 1) % 4;
                xv = x[(i - 1) + static_cast<std::size_t>(src - 1) * n];
                if (v > strong + noise + 4 && i % 3 == 0)
                    xv = std::nextafter(xv, v % 2 ? HUGE_VAL : -HUGE_VAL);
            }
        }
    return vesk_ref::fitted(n, p, K, x, y, pooled);
}

struct SelCase {
    bool pooled, loo;
    int K, n;
};

TEST(DevianceSelections, SeparatedClassesMatchPlainLoops)
{
    const SelCase cases[] = {{true, false, 2, 61},  {true, true, 2, 61},   {false, false, 2, 62},
                             {false, true, 2, 62},  {true, false, 3, 75},  {false, true, 3, 75},
                             {true, true, 7, 91},   {false, false, 7, 91}};
    std::mt19937_64 gen(31);
    for (const SelCase& sc : cases) {
        const vesk_ref::Model m = separated(sc.n, sc.K, sc.pooled, gen);
        const std::vector<double> priors(sc.K, 1.0 / sc.K);
        const std::vector<int> none(m.p, 0);
        const int c = 14;
        const vesk_ref::Selection want = vesk_ref::select(m, priors, none, none, true, sc.loo, c);
        // The run reaches the deviances near 0 that the test is about.
        EXPECT_LT(want.deviances[c - 1], 1e-10)
            << "K " << sc.K << (sc.pooled ? " pooled" : " per class");
        for (int tab = 0; tab <= 1; ++tab) {
            SCOPED_TRACE("K " + std::to_string(sc.K) + (sc.pooled ? ", pooled" : ", per class") +
                         (sc.loo ? ", loo" : "") + (tab ? ", table" : ""));
            std::vector<double> x = m.x, means = m.means, vars = m.vars, pr = priors;
            std::vector<int> y = m.y, counts = m.counts, forced = none, excluded = none;
            vesk_test::SelectionOut out(m.p, c, 7, 7);
            vesk_test::run_vesk_path({m.n, m.p, m.K, m.pooled, x.data(), y.data(), means.data(),
                                      vars.data(), counts.data(), pr.data(), forced.data(),
                                      excluded.data()},
                                     true, tab != 0, sc.loo, c, out);
            EXPECT_EQ(want.path, out.path);
            EXPECT_EQ(want.selected, out.selected);
            EXPECT_TRUE(vesk_test::same_bits(want.errors, out.errors));
            EXPECT_TRUE(vesk_test::same_bits(want.deviances, out.deviances));
        }
    }
}

}  // namespace
