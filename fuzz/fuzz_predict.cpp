// Fuzz target: preddldawrap and preddqdawrap.
//
// The model is either a real fit of decoded training data or arbitrary
// doubles of the right shapes; priors, new samples and dimensions are
// arbitrary (a negative dimension acts as zero, and then nothing is read
// or written). Properties: every row of posteriors is either all NaN or a
// probability vector (entries in [0, 1], sum 1 up to rounding); a batch
// prediction equals predicting one sample at a time, bit for bit.
#include "fuzz_input.h"
#include "vesk_c.h"

#include <cmath>

namespace {

int any_dim(FuzzedDataProvider& in, int max)
{
    // Negative values are rare but reached: they must act as zero.
    const int d = in.ConsumeIntegralInRange<int>(-1, max);
    if (d < 0)
        return in.ConsumeBool() ? -1 : std::numeric_limits<int>::min();
    return d;
}

using PredFn = void (*)(const int*, const int*, const double*, const double*, const int*,
                        const double*, const int*, const double*, double*);

void check_rows(const fz::Array<double>& post, int m, int K)
{
    for (int j = 0; j < m; ++j) {
        int nans = 0;
        double sum = 0.0;
        for (int k = 0; k < K; ++k) {
            const double v = post[j + static_cast<std::size_t>(k) * m];
            if (std::isnan(v)) {
                ++nans;
                continue;
            }
            FZ_CHECK(v >= 0.0 && v <= 1.0);
            sum += v;
        }
        FZ_CHECK(nans == 0 || nans == K);
        // With K = 0 a row has no entries to sum.
        if (nans == 0 && K > 0)
            FZ_CHECK(std::fabs(sum - 1.0) <= 4.0 * K * std::numeric_limits<double>::epsilon());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool quadratic = in.ConsumeBool();
    const PredFn pred = quadratic ? preddqdawrap : preddldawrap;

    int p, K;
    fz::Array<double> means, vars;
    if (in.ConsumeBool()) {
        // A fitted model.
        fz::Training t = fz::any_training(in, 24, 10, 6);
        p = t.p;
        K = t.K;
        means = fz::Array<double>(static_cast<std::size_t>(K) * p);
        vars = fz::Array<double>(quadratic ? static_cast<std::size_t>(K) * p : p);
        fz::Array<int> counts(K);
        (quadratic ? dqdawrap : dldawrap)(&t.n, &p, &K, t.x.get(), t.y.get(), means.get(),
                                          vars.get(), counts.get());
    } else {
        p = any_dim(in, 10);
        K = any_dim(in, 6);
        const std::size_t P = p < 0 ? 0 : p, NK = K < 0 ? 0 : K;
        means = fz::Array<double>(NK * P);
        vars = fz::Array<double>(quadratic ? NK * P : P);
        fz::fill_doubles(in, means);
        fz::fill_doubles(in, vars);
    }
    const int m = any_dim(in, 12);
    const int P = p < 0 ? 0 : p, NK = K < 0 ? 0 : K, M = m < 0 ? 0 : m;

    // counts is never read; its content is arbitrary.
    fz::Array<int> counts(NK);
    for (int k = 0; k < NK; ++k)
        counts[k] = in.ConsumeIntegral<int>();
    fz::Array<double> priors(NK);
    for (int k = 0; k < NK; ++k)
        priors[k] = fz::any_prior(in);
    fz::Array<double> x(static_cast<std::size_t>(M) * P);
    fz::fill_doubles(in, x);

    const fz::Array<double> means0 = fz::copy_of(means), vars0 = fz::copy_of(vars),
                            priors0 = fz::copy_of(priors), x0 = fz::copy_of(x);

    fz::Array<double> post(static_cast<std::size_t>(M) * NK);
    pred(&p, &K, means.get(), vars.get(), counts.get(), priors.get(), &m, x.get(), post.get());
    check_rows(post, M, NK);

    // Inputs are only read.
    FZ_CHECK(fz::same_bits(means.get(), means0.get(), means.size));
    FZ_CHECK(fz::same_bits(vars.get(), vars0.get(), vars.size));
    FZ_CHECK(fz::same_bits(priors.get(), priors0.get(), priors.size));
    FZ_CHECK(fz::same_bits(x.get(), x0.get(), x.size));

    // One sample at a time.
    const int one = 1;
    fz::Array<double> row(P), out(NK);
    for (int j = 0; j < M; ++j) {
        for (int v = 0; v < P; ++v)
            row[v] = x[j + static_cast<std::size_t>(v) * M];
        pred(&p, &K, means.get(), vars.get(), counts.get(), priors.get(), &one, row.get(),
             out.get());
        for (int k = 0; k < NK; ++k)
            FZ_CHECK(fz::same_bits(&out[k], &post[j + static_cast<std::size_t>(k) * M], 1));
    }
    return 0;
}
