// Fuzz target: veskwrap and veskpathwrap.
//
// Decodes training data, a model (a real fit of that data or arbitrary
// doubles of the right shapes; the counts are always the true class
// counts), priors, forced-in and excluded flags, every option and a step
// count: within the caller's limits in fixed mode (F < c <= F + C), the
// limit-breaking ones the library decides (c <= F, c > F + C), automatic
// mode (c <= 0) and INT_MIN. The record vectors hold exactly G elements:
// |c|, or 1 for c = 0 and INT_MIN.
//
// Properties:
//  - a run never fails at these sizes (no NaN failure signal);
//  - the flags, records and path equal a plain step-by-step selection
//    (tests/reference/plain.h) bit for bit, NaN matching any NaN;
//  - tabulated and untabulated runs agree bit for bit;
//  - veskpathwrap's flags and records equal veskwrap's;
//  - a repeated run gives the same bits (no state survives a run);
//  - the outputs obey the selection rules: flags are 0/1, excluded ones
//    0, forced-in ones 1; error counts are integers in 0..n; slots 1..F
//    and slots past the last step are 0; the deviance record is 0 under
//    the error criterion; the path names the variables that were added,
//    and automatic runs record strictly falling error counts below the
//    prior-only count, ending with one that does not fall.
#include "fuzz_input.h"
#include "reference/plain.h"
#include "vesk_c.h"

#include <climits>
#include <cmath>
#include <set>
#include <vector>

namespace {

struct Outputs {
    fz::Array<int> selected;
    fz::Array<double> errors, deviances;
    fz::Array<int> path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fz::Training t = fz::any_training(in, 24, 12, 5);
    const int n = t.n, p = t.p, K = t.K;
    const std::size_t Kp = static_cast<std::size_t>(K) * p;

    const int pooled = fz::any_flag(in);
    const int deviance = fz::any_flag(in);
    const int tabulate = fz::any_flag(in);
    const int loo = fz::any_flag(in);

    fz::Array<double> means(Kp), vars(pooled != 0 ? p : Kp);
    fz::Array<int> counts(K);
    for (int k = 0; k < K; ++k)
        counts[k] = 0;
    for (int i = 0; i < n; ++i)
        counts[t.y[i] - 1] += 1;
    if (in.ConsumeBool()) {
        fz::Array<int> fitted(K);
        (pooled != 0 ? dldawrap : dqdawrap)(&n, &p, &K, t.x.get(), t.y.get(), means.get(),
                                            vars.get(), fitted.get());
    } else {
        fz::fill_doubles(in, means);
        fz::fill_doubles(in, vars);
    }
    fz::Array<double> priors(K);
    for (int k = 0; k < K; ++k)
        priors[k] = fz::any_prior(in);

    fz::Array<int> forced(p), excluded(p);
    for (int v = 0; v < p; ++v) {
        forced[v] = fz::any_flag(in);
        excluded[v] = fz::any_flag(in);
    }
    int F = 0, C = 0;
    for (int v = 0; v < p; ++v) {
        F += forced[v] != 0;
        C += forced[v] == 0 && excluded[v] == 0;
    }

    int c;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:  // fixed mode within the limits, when there are any
        c = C > 0 ? in.ConsumeIntegralInRange<int>(F + 1, F + C) : F + 1;
        break;
    case 1:  // fixed mode at or below F
        c = in.ConsumeIntegralInRange<int>(1, F > 0 ? F : 1);
        break;
    case 2:  // fixed mode beyond F + C
        c = F + C + in.ConsumeIntegralInRange<int>(1, 3);
        break;
    case 3:  // automatic, recording |c| slots
        c = -in.ConsumeIntegralInRange<int>(1, p + 2);
        break;
    case 4:
        c = 0;
        break;
    default:
        c = in.ConsumeBool() ? INT_MIN : in.ConsumeIntegralInRange<int>(-64, 64);
        break;
    }
    const std::size_t G =
        (c == 0 || c == INT_MIN) ? 1 : static_cast<std::size_t>(c < 0 ? -(long long)c : c);

    const fz::Array<double> x0 = fz::copy_of(t.x), means0 = fz::copy_of(means),
                            vars0 = fz::copy_of(vars), priors0 = fz::copy_of(priors);

    auto run = [&](int tab, bool with_path) {
        Outputs o{fz::Array<int>(p), fz::Array<double>(G), fz::Array<double>(G),
                  fz::Array<int>(with_path ? G : 0)};
        if (with_path)
            veskpathwrap(&n, &p, &K, t.x.get(), t.y.get(), means.get(), vars.get(),
                         counts.get(), priors.get(), forced.get(), excluded.get(),
                         o.selected.get(), &pooled, &deviance, &tab, &loo, &c, o.errors.get(),
                         o.deviances.get(), o.path.get());
        else
            veskwrap(&n, &p, &K, t.x.get(), t.y.get(), means.get(), vars.get(), counts.get(),
                     priors.get(), forced.get(), excluded.get(), o.selected.get(), &pooled,
                     &deviance, &tab, &loo, &c, o.errors.get(), o.deviances.get());
        return o;
    };

    const Outputs a = run(tabulate, false);
    const Outputs b = run(tabulate != 0 ? 0 : 1, false);
    const Outputs w = run(tabulate, true);
    const Outputs again = run(tabulate, false);

    // No failure at these sizes.
    FZ_CHECK(!std::isnan(a.errors[0]));

    vesk_ref::Model model;
    model.n = n;
    model.p = p;
    model.K = K;
    model.x.assign(t.x.get(), t.x.get() + static_cast<std::size_t>(n) * p);
    model.y.assign(t.y.get(), t.y.get() + n);
    model.means.assign(means.get(), means.get() + static_cast<std::size_t>(K) * p);
    model.vars.assign(vars.get(), vars.get() + static_cast<std::size_t>(pooled != 0 ? 1 : K) * p);
    model.counts.assign(counts.get(), counts.get() + K);
    model.pooled = pooled != 0;
    const vesk_ref::Selection ref = vesk_ref::select(
        model, std::vector<double>(priors.get(), priors.get() + K),
        std::vector<int>(forced.get(), forced.get() + p),
        std::vector<int>(excluded.get(), excluded.get() + p), deviance != 0, loo != 0, c,
        static_cast<int>(G));
    FZ_CHECK(fz::same_bits(a.selected.get(), ref.selected.data(), p));
    FZ_CHECK(fz::same_bits(a.errors.get(), ref.errors.data(), G));
    FZ_CHECK(fz::same_bits(a.deviances.get(), ref.deviances.data(), G));
    FZ_CHECK(fz::same_bits(w.path.get(), ref.path.data(), G));

    for (const Outputs* o : {&b, &w, &again}) {
        FZ_CHECK(fz::same_bits(o->selected.get(), a.selected.get(), p));
        FZ_CHECK(fz::same_bits(o->errors.get(), a.errors.get(), G));
        FZ_CHECK(fz::same_bits(o->deviances.get(), a.deviances.get(), G));
    }
    // Inputs are only read.
    FZ_CHECK(fz::same_bits(t.x.get(), x0.get(), x0.size));
    FZ_CHECK(fz::same_bits(means.get(), means0.get(), means0.size));
    FZ_CHECK(fz::same_bits(vars.get(), vars0.get(), vars0.size));
    FZ_CHECK(fz::same_bits(priors.get(), priors0.get(), priors0.size));

    // Flags.
    std::set<int> added;  // 1-based variables chosen by the steps
    for (int v = 0; v < p; ++v) {
        const int s = a.selected[v];
        FZ_CHECK(s == 0 || s == 1);
        if (excluded[v] != 0)
            FZ_CHECK(s == 0);
        else if (forced[v] != 0)
            FZ_CHECK(s == 1);
        else if (s == 1)
            added.insert(v + 1);
    }

    // Records.
    for (std::size_t j = 0; j < G; ++j) {
        const double e = a.errors[j];
        FZ_CHECK(e >= 0.0 && e <= n && e == std::floor(e));
        if (deviance == 0)
            FZ_CHECK(a.deviances[j] == 0.0 && !std::signbit(a.deviances[j]));
        if (static_cast<long long>(j) < F) {
            FZ_CHECK(e == 0.0);
            FZ_CHECK(a.deviances[j] == 0.0);
            FZ_CHECK(w.path[j] == 0);
        }
        FZ_CHECK(w.path[j] >= 0 && w.path[j] <= p);
    }
    if (c == 0)
        FZ_CHECK(a.errors[0] == 0.0 && a.deviances[0] == 0.0 && w.path[0] == 0);

    // Size of the final model and the slots its steps wrote.
    const long long A = static_cast<long long>(added.size());
    const long long slots = static_cast<long long>(G);
    if (c > 0) {
        // Every step adds what it found: the path up to the last step is
        // the set of added variables, in order, without repeats.
        FZ_CHECK(F + A <= (c > F ? c : F));
        std::set<int> seen;
        for (long long j = F + 1; j <= F + A && j <= slots; ++j) {
            const int v = w.path[j - 1];
            FZ_CHECK(v != 0 && added.count(v) == 1 && seen.insert(v).second);
        }
        // Within the limits, under the deviance criterion every step has a
        // candidate: exactly c variables.
        if (deviance != 0 && c > F && c <= F + C)
            FZ_CHECK(F + A == c);
        // After the last step nothing is recorded.
        for (long long j = F + A + 2; j <= slots; ++j)
            FZ_CHECK(a.errors[j - 1] == 0.0 && a.deviances[j - 1] == 0.0 && w.path[j - 1] == 0);
    } else if (c != 0) {
        // Automatic: error counts fall strictly from the prior-only count
        // while variables are added; the next slot holds the rejected step.
        int b = 0;
        for (int k = 1; k < K; ++k)
            if (priors[k] > priors[b])
                b = k;
        int reference = 0;
        for (int i = 0; i < n; ++i)
            reference += t.y[i] != b + 1;
        double prev = reference;
        std::set<int> seen;
        for (long long j = F + 1; j <= F + A && j <= slots; ++j) {
            const int v = w.path[j - 1];
            FZ_CHECK(v != 0 && added.count(v) == 1 && seen.insert(v).second);
            FZ_CHECK(a.errors[j - 1] < prev);
            prev = a.errors[j - 1];
        }
        if (F + A + 1 <= slots && F + A <= slots) {
            FZ_CHECK(a.errors[F + A] >= prev);
            FZ_CHECK(w.path[F + A] == 0 || added.count(w.path[F + A]) == 0);
        }
        for (long long j = F + A + 2; j <= slots; ++j)
            FZ_CHECK(a.errors[j - 1] == 0.0 && a.deviances[j - 1] == 0.0 && w.path[j - 1] == 0);
    }
    return 0;
}
