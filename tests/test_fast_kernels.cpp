// Bit-identity of the library's fast kernels (fitting, prediction, the
// selection steps under both criteria, with and without leave-one-out and
// the table) against the plain reference loops, on many random data sets:
// Gaussian data, small integers (ties between trial scores, candidates and
// classes), small integers moved by a few units in the last place (near
// ties that only the exact arithmetic decides), values spread over hundreds
// of binary orders of magnitude, zero priors (infinite scores), and classes
// of one or two samples (NaN and infinite leave-one-out contributions).
#include "dlda.h"
#include "dqda.h"
#include "pred_dlda.h"
#include "pred_dqda.h"
#include "vesk.h"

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

using vesk_test::first_bit_difference;

enum class Kind { gauss, ints, near_ties, wide, tiny_classes };

const char* kind_name(Kind k)
{
    switch (k) {
    case Kind::gauss: return "gauss";
    case Kind::ints: return "ints";
    case Kind::near_ties: return "near_ties";
    case Kind::wide: return "wide";
    case Kind::tiny_classes: return "tiny_classes";
    }
    return "?";
}

struct DataSet {
    int n = 0, p = 0, K = 0;
    std::vector<double> x;
    std::vector<int> y;
    std::vector<double> priors;
};

// Labels: every class gets at least three samples except under
// tiny_classes, where classes of one and two samples are likely.
DataSet make_data(Kind kind, std::mt19937_64& gen)
{
    DataSet d;
    std::uniform_int_distribution<int> Kd(1, 5);
    d.K = Kd(gen);
    const int minn = kind == Kind::tiny_classes ? d.K : 3 * d.K;
    std::uniform_int_distribution<int> nd(minn, minn + 70);
    std::uniform_int_distribution<int> pd(1, 40);
    d.n = nd(gen);
    d.p = pd(gen);
    d.y.resize(d.n);
    std::uniform_int_distribution<int> cls(1, d.K);
    if (kind == Kind::tiny_classes) {
        // Class 1 takes most samples; the others one or two each.
        for (int i = 0; i < d.n; ++i)
            d.y[i] = 1;
        int i = 0;
        for (int k = 2; k <= d.K && i < d.n; ++k) {
            const int take = 1 + static_cast<int>(gen() % 2);
            for (int t = 0; t < take && i < d.n; ++t)
                d.y[i++] = k;
        }
        std::shuffle(d.y.begin(), d.y.end(), gen);
    } else {
        for (int i = 0; i < d.n; ++i)
            d.y[i] = i < 3 * d.K ? 1 + i % d.K : cls(gen);
        std::shuffle(d.y.begin(), d.y.end(), gen);
    }
    d.x.resize(static_cast<std::size_t>(d.n) * d.p);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_int_distribution<int> small(0, 3);
    std::uniform_int_distribution<int> expo(-200, 200);
    for (int j = 0; j < d.p; ++j) {
        const double scale = kind == Kind::wide ? std::ldexp(1.0, expo(gen)) : 1.0;
        const double shift = 0.3 * static_cast<double>(gen() % 4);
        for (int i = 0; i < d.n; ++i) {
            double v;
            if (kind == Kind::ints)
                v = static_cast<double>(small(gen) + (j % 3 == 0 ? d.y[i] % 2 : 0));
            else if (kind == Kind::near_ties)
                // Small integers moved by a few units in the last place:
                // trial scores that differ by about the error of a
                // reciprocal in place of a division.
                v = static_cast<double>(small(gen)) *
                    (1.0 + std::ldexp(static_cast<double>(small(gen)) - 1.5, -51));
            else
                v = (g(gen) + shift * d.y[i]) * scale;
            d.x[i + static_cast<std::size_t>(j) * d.n] = v;
        }
    }
    // Priors: equal (ties for the baseline class), random, or with a zero.
    d.priors.assign(d.K, 1.0 / d.K);
    const int pr = static_cast<int>(gen() % 3);
    if (pr >= 1) {
        std::uniform_real_distribution<double> u(0.05, 1.0);
        for (auto& q : d.priors)
            q = u(gen);
    }
    if (pr == 2 && d.K > 1)
        d.priors[gen() % d.K] = 0.0;
    return d;
}

struct Fitted {
    std::vector<double> means, pvar, qvar;
    std::vector<int> counts;
};

Fitted fit_with_library(DataSet& d)
{
    Fitted f;
    f.means.assign(static_cast<std::size_t>(d.K) * d.p, -1.0);
    f.pvar.assign(d.p, 7.0);
    f.qvar.assign(static_cast<std::size_t>(d.K) * d.p, 3.0);
    f.counts.assign(d.K, 99);
    TMatrix<double> X(d.x.data(), d.n, d.p);
    TVector<int> Y(d.y.data(), d.n);
    TMatrix<double> M(f.means.data(), d.K, d.p);
    TVector<double> PV(f.pvar.data(), d.p);
    TMatrix<double> QV(f.qvar.data(), d.K, d.p);
    TVector<int> C(f.counts.data(), d.K);
    dqda(X, Y, M, QV, C);
    std::vector<double> qmeans = f.means;
    dlda(X, Y, M, PV, C);
    EXPECT_EQ(-1, first_bit_difference(qmeans, f.means.data())) << "dqda and dlda means differ";
    return f;
}

// The data set, its fitted model and the flags as vesk_path's arrays.
vesk_test::SelectionArrays arrays(DataSet& d, Fitted& f, bool quad, std::vector<int>& forced,
                                  std::vector<int>& excluded)
{
    return {d.n, d.p, d.K, !quad, d.x.data(), d.y.data(), f.means.data(),
            quad ? f.qvar.data() : f.pvar.data(), f.counts.data(), d.priors.data(),
            forced.data(), excluded.data()};
}

// Every test below runs at each vector level the processor has.
class FastKernels : public vesk_test::AtLevelWith<Kind> {};

TEST_P(FastKernels, FitMatchesPlainLoops)
{
    std::mt19937_64 gen(1000 + static_cast<int>(case_param()));
    for (int rep = 0; rep < 200; ++rep) {
        DataSet d = make_data(case_param(), gen);
        Fitted f = fit_with_library(d);
        std::vector<double> rm, rv, rq;
        std::vector<int> rc, rc2;
        vesk_ref::fit_dlda(d.n, d.p, d.K, d.x, d.y, rm, rv, rc);
        ASSERT_EQ(-1, first_bit_difference(rm, f.means.data())) << "rep " << rep;
        ASSERT_EQ(-1, first_bit_difference(rv, f.pvar.data())) << "rep " << rep;
        ASSERT_EQ(rc, f.counts);
        vesk_ref::fit_dqda(d.n, d.p, d.K, d.x, d.y, rm, rq, rc2);
        ASSERT_EQ(-1, first_bit_difference(rq, f.qvar.data())) << "rep " << rep;
    }
}

// Fitting at the edges of the kernel's blocks, which the random sets above
// (n < 90, K <= 5) do not reach: sample counts on either side of the
// switch from sixteen- to eight-column groups (1024 / 1025) and not a
// multiple of four; column counts that leave groups of every width and
// plain columns (47 = 16 + 16 + 8 + 4 + 3); class counts at the limit of
// the accumulator buffer (64) and beyond it (65). Class 1 has one sample
// and the last class (K > 2) none.
class FastKernelsFit : public vesk_test::AtLevel {};

TEST_P(FastKernelsFit, BlockEdgesMatchPlainLoops)
{
    struct Shape {
        int n, p, K;
    };
    const Shape shapes[] = {{1024, 47, 3}, {1025, 47, 3}, {1027, 13, 2}, {203, 64, 64},
                            {203, 33, 65}, {5, 35, 4},    {1, 20, 3}};
    std::mt19937_64 gen(5150);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_int_distribution<int> expo(-200, 200);
    for (const Shape& s : shapes) {
        DataSet d;
        d.n = s.n;
        d.p = s.p;
        d.K = s.K;
        std::uniform_int_distribution<int> cls(2, std::max(2, d.K - 1));
        d.y.resize(d.n);
        for (int& v : d.y)
            v = cls(gen);
        d.y[gen() % d.n] = 1;
        d.x.resize(static_cast<std::size_t>(d.n) * d.p);
        for (int j = 0; j < d.p; ++j) {
            const double scale = std::ldexp(1.0, expo(gen));
            for (int i = 0; i < d.n; ++i)
                d.x[i + static_cast<std::size_t>(j) * d.n] = (g(gen) + 0.3 * d.y[i]) * scale;
        }
        Fitted f = fit_with_library(d);
        std::vector<double> rm, rv, rq;
        std::vector<int> rc;
        vesk_ref::fit_dlda(d.n, d.p, d.K, d.x, d.y, rm, rv, rc);
        const std::string where = "n=" + std::to_string(d.n) + " p=" + std::to_string(d.p) +
                                  " K=" + std::to_string(d.K);
        ASSERT_EQ(-1, first_bit_difference(rm, f.means.data())) << where;
        ASSERT_EQ(-1, first_bit_difference(rv, f.pvar.data())) << where;
        ASSERT_EQ(rc, f.counts) << where;
        vesk_ref::fit_dqda(d.n, d.p, d.K, d.x, d.y, rm, rq, rc);
        ASSERT_EQ(-1, first_bit_difference(rq, f.qvar.data())) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastKernelsFit, vesk_test::levels(),
                         vesk_test::level_param_name);

TEST_P(FastKernels, PredictionMatchesPlainLoops)
{
    std::mt19937_64 gen(2000 + static_cast<int>(case_param()));
    for (int rep = 0; rep < 200; ++rep) {
        DataSet d = make_data(case_param(), gen);
        Fitted f = fit_with_library(d);
        // New samples: the training samples, scaled, with a few far away.
        const int m = d.n;
        std::vector<double> xn = d.x;
        for (std::size_t i = 0; i < xn.size(); i += 7)
            xn[i] = xn[i] * 40.0;
        TMatrix<double> M(f.means.data(), d.K, d.p);
        TVector<double> PV(f.pvar.data(), d.p);
        TMatrix<double> QV(f.qvar.data(), d.K, d.p);
        TVector<int> C(f.counts.data(), d.K);
        TVector<double> PR(d.priors.data(), d.K);
        TMatrix<double> XN(xn.data(), m, d.p);
        std::vector<double> post(static_cast<std::size_t>(m) * d.K, 5.0), ref;
        TMatrix<double> P(post.data(), m, d.K);
        pred_dlda(M, PV, C, PR, XN, P);
        vesk_ref::predict_dlda(d.p, d.K, f.means, f.pvar, d.priors, m, xn, ref);
        ASSERT_EQ(-1, first_bit_difference(ref, post.data())) << "dlda rep " << rep;
        pred_dqda(M, QV, C, PR, XN, P);
        vesk_ref::predict_dqda(d.p, d.K, f.means, f.qvar, d.priors, m, xn, ref);
        ASSERT_EQ(-1, first_bit_difference(ref, post.data())) << "dqda rep " << rep;
    }
}

// Every combination of model, criterion, leave-one-out and table, with
// random forced-in and excluded variables and step counts in both modes.
TEST_P(FastKernels, SelectionMatchesPlainLoops)
{
    std::mt19937_64 gen(3000 + static_cast<int>(case_param()));
    int runs = 0;
    for (int rep = 0; rep < 60; ++rep) {
        DataSet d = make_data(case_param(), gen);
        Fitted f = fit_with_library(d);
        std::vector<int> forced(d.p, 0), excluded(d.p, 0);
        if (rep % 3 == 1)
            forced[gen() % d.p] = 1;
        if (rep % 4 == 2)
            excluded[gen() % d.p] = 1;
        int F = 0, C = 0;
        for (int v = 0; v < d.p; ++v) {
            F += forced[v] != 0;
            C += forced[v] == 0 && excluded[v] == 0;
        }
        const int choice = static_cast<int>(gen() % 3);
        int c = choice == 0 ? 0 : choice == 1 ? -(1 + static_cast<int>(gen() % (d.p + 1)))
                                             : F + 1 + static_cast<int>(gen() % (C > 0 ? C : 1));
        const int G = vesk_ref::record_length(c);
        for (int cfg = 0; cfg < 16; ++cfg) {
            const bool quad = cfg & 1, dev = cfg & 2, loo = cfg & 4, tab = cfg & 8;
            vesk_ref::Model model = vesk_ref::fitted(d.n, d.p, d.K, d.x, d.y, !quad);
            const vesk_ref::Selection want =
                vesk_ref::select(model, d.priors, forced, excluded, dev, loo, c, G);

            vesk_test::SelectionOut out(d.p, G, 5, 5);
            vesk_test::run_vesk_path(arrays(d, f, quad, forced, excluded), dev, tab, loo, c, out);

            std::ostringstream where;
            where << kind_name(case_param()) << " rep " << rep << " n=" << d.n << " p=" << d.p
                  << " K=" << d.K << " c=" << c << " quad=" << quad << " dev=" << dev
                  << " loo=" << loo << " tab=" << tab;
            ASSERT_EQ(want.selected, out.selected) << where.str();
            ASSERT_EQ(want.path, out.path) << where.str();
            ASSERT_EQ(-1, first_bit_difference(want.errors, out.errors.data())) << where.str();
            ASSERT_EQ(-1, first_bit_difference(want.deviances, out.deviances.data())) << where.str();
            ++runs;
        }
    }
    EXPECT_EQ(60 * 16, runs);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FastKernels,
                         ::testing::Combine(::testing::Values(Kind::gauss, Kind::ints,
                                                              Kind::near_ties, Kind::wide,
                                                              Kind::tiny_classes),
                                            vesk_test::levels()),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, int>>& i) {
                             return std::string(kind_name(std::get<0>(i.param))) + "_" +
                                    vesk_test::level_name(std::get<1>(i.param));
                         });

// Larger shapes than the random sets: several candidate blocks, sample
// counts that are not a multiple of any vector width, and many near-tied
// candidates (every variable a small shift of one base column), with a path
// long enough that later steps run on absorbed scores.
class FastKernelsLarge : public vesk_test::AtLevel {};

TEST_P(FastKernelsLarge, SelectionOnWiderDataMatchesPlainLoops)
{
    std::mt19937_64 gen(77);
    std::normal_distribution<double> g(0.0, 1.0);
    // Shapes 3 and 4: ten and thirteen classes (three and four vectors of
    // a candidate's classes in the tabulated scan); 5 and 6: more samples
    // than one chunk of the error scan (two chunks, the second ending in a
    // partial vector), with the class count known at compile time and not.
    for (int shape = 0; shape < 7; ++shape) {
        DataSet d;
        const int ns[] = {203, 97, 1001, 157, 90, 6203, 2503},
                  ps[] = {300, 1100, 40, 30, 25, 9, 11}, Ks[] = {3, 2, 7, 10, 13, 3, 11};
        d.n = ns[shape];
        d.p = ps[shape];
        d.K = Ks[shape];
        d.y.resize(d.n);
        for (int i = 0; i < d.n; ++i)
            d.y[i] = 1 + i % d.K;
        std::shuffle(d.y.begin(), d.y.end(), gen);
        d.x.resize(static_cast<std::size_t>(d.n) * d.p);
        std::vector<double> base(d.n);
        for (int i = 0; i < d.n; ++i)
            base[i] = g(gen) + 0.4 * d.y[i];
        for (int j = 0; j < d.p; ++j)
            for (int i = 0; i < d.n; ++i)
                d.x[i + static_cast<std::size_t>(j) * d.n] =
                    (j % 5 == 0) ? base[i] + 1e-9 * j : g(gen) + 0.2 * d.y[i] * (j % 3);
        d.priors.assign(d.K, 1.0);
        Fitted f = fit_with_library(d);
        std::vector<int> forced(d.p, 0), excluded(d.p, 0);
        const int c = 6;
        for (int cfg = 0; cfg < 16; ++cfg) {
            const bool quad = cfg & 1, dev = cfg & 2, loo = cfg & 4, tab = cfg & 8;
            vesk_ref::Model model = vesk_ref::fitted(d.n, d.p, d.K, d.x, d.y, !quad);
            const vesk_ref::Selection want =
                vesk_ref::select(model, d.priors, forced, excluded, dev, loo, c, c);
            vesk_test::SelectionOut out(d.p, c, 0, 0);
            vesk_test::run_vesk_path(arrays(d, f, quad, forced, excluded), dev, tab, loo, c, out);
            ASSERT_EQ(want.path, out.path) << "shape " << shape << " cfg " << cfg;
            ASSERT_EQ(want.selected, out.selected) << "shape " << shape << " cfg " << cfg;
            ASSERT_EQ(-1, first_bit_difference(want.errors, out.errors.data())) << "shape " << shape;
            ASSERT_EQ(-1, first_bit_difference(want.deviances, out.deviances.data())) << "shape " << shape;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastKernelsLarge, vesk_test::levels(),
                         vesk_test::level_param_name);


// The filter of the error count accepts a sample only when its two best
// approximate trial scores are further apart than the error bound; a
// sample within a few units in the last place of the decision boundary
// must be decided by the exact arithmetic. One sample is moved along the
// line between the classes: bisection with the reference finds two
// adjacent values where the error count changes, and the library must
// agree at every value a few ulps around them, for both models, with and
// without leave-one-out and the table.
class FastKernelsEdge : public vesk_test::AtLevel {};

TEST_P(FastKernelsEdge, ErrorCountAtTheDecisionBoundary)
{
    const int n = 26, p = 1, K = 2;
    std::mt19937_64 gen(4242);
    std::normal_distribution<double> g(0.0, 1.0);
    DataSet d;
    d.n = n;
    d.p = p;
    d.K = K;
    d.y.resize(n);
    d.x.resize(n);
    for (int i = 0; i < n; ++i) {
        d.y[i] = i < n / 2 ? 1 : 2;
        d.x[i] = (d.y[i] == 1 ? 0.0 : 3.0) + 0.7 * g(gen);
    }
    d.priors.assign(K, 0.5);
    const std::vector<int> none(p, 0);
    for (int probe = 0; probe < n; ++probe) {
        for (int cfg = 0; cfg < 8; ++cfg) {
            const bool quad = cfg & 1, loo = cfg & 2, tab = cfg & 4;
            auto reference = [&](double xv) {
                std::vector<double> x = d.x;
                x[probe] = xv;
                const vesk_ref::Model m = vesk_ref::fitted(n, p, K, x, d.y, !quad);
                return vesk_ref::select(m, d.priors, none, none, false, loo, 1, 1).errors[0];
            };
            // From the own class's side to the other's; the count changes
            // somewhere between.
            const double own = d.y[probe] == 1 ? 0.0 : 3.0, other = 3.0 - own;
            double lo = own, hi = own;
            const double elo = reference(lo);
            for (double f = 0.25; f < 64.0 && reference(hi) == elo; f *= 1.25)
                hi = own + f * (other - own);
            ASSERT_NE(elo, reference(hi)) << "probe " << probe << " cfg " << cfg;
            for (int it = 0; it < 200 && std::nextafter(lo, hi) != hi; ++it) {
                const double mid = 0.5 * (lo + hi);
                if (mid == lo || mid == hi)
                    break;
                (reference(mid) == elo ? lo : hi) = mid;
            }
            double xv = lo;
            for (int s = 0; s < 10; ++s)
                xv = std::nextafter(xv, own);
            for (int s = 0; s < 21; ++s, xv = std::nextafter(xv, hi)) {
                DataSet e = d;
                e.x[probe] = xv;
                Fitted f = fit_with_library(e);
                std::vector<int> fo(p, 0), ex(p, 0);
                vesk_test::SelectionOut out(p, 1, 0, 0);
                vesk_test::run_vesk_path(arrays(e, f, quad, fo, ex), false, tab, loo, 1, out);
                ASSERT_EQ(reference(xv), out.errors[0])
                    << "probe " << probe << " cfg " << cfg << " step " << s << " x " << xv;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastKernelsEdge, vesk_test::levels(),
                         vesk_test::level_param_name);

}  // namespace
