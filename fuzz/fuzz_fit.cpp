// Fuzz target: dldawrap and dqdawrap.
//
// Properties: the counts are the label histogram; means and variances
// equal a direct evaluation of their definitions in the same order of
// operations, bit for bit (so every output element is written); the two
// fits agree on the counts and means; a second call gives the same bits.
#include "fuzz_input.h"
#include "vesk_c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fz::Training t = fz::any_training(in, 40, 8, 6);
    const int n = t.n, p = t.p, K = t.K;
    const std::size_t Kp = static_cast<std::size_t>(K) * p;

    fz::Array<double> lmeans(Kp), lvars(p), qmeans(Kp), qvars(Kp);
    fz::Array<int> lcounts(K), qcounts(K);
    dldawrap(&n, &p, &K, t.x.get(), t.y.get(), lmeans.get(), lvars.get(), lcounts.get());
    dqdawrap(&n, &p, &K, t.x.get(), t.y.get(), qmeans.get(), qvars.get(), qcounts.get());

    // Reference: sums in sample order, integer divisors converted once.
    std::vector<int> cnt(K, 0);
    for (int i = 0; i < n; ++i)
        cnt[t.y[i] - 1] += 1;
    fz::Array<double> rmeans(Kp), rlvars(p), rqvars(Kp);
    for (int j = 0; j < p; ++j) {
        for (int k = 0; k < K; ++k)
            rmeans[k + j * K] = 0.0;
        for (int i = 0; i < n; ++i)
            rmeans[(t.y[i] - 1) + j * K] = rmeans[(t.y[i] - 1) + j * K] + t.x[i + j * n];
        for (int k = 0; k < K; ++k)
            rmeans[k + j * K] = rmeans[k + j * K] / static_cast<double>(cnt[k]);
        double s = 0.0;
        for (int k = 0; k < K; ++k)
            rqvars[k + j * K] = 0.0;
        for (int i = 0; i < n; ++i) {
            const int y = t.y[i] - 1;
            const double d = t.x[i + j * n] - rmeans[y + j * K];
            s = s + d * d;
            rqvars[y + j * K] = rqvars[y + j * K] + d * d;
        }
        rlvars[j] = s / static_cast<double>(n - K);
        for (int k = 0; k < K; ++k)
            rqvars[k + j * K] = rqvars[k + j * K] / static_cast<double>(cnt[k] - 1);
    }

    FZ_CHECK(fz::same_bits(lcounts.get(), cnt.data(), K));
    FZ_CHECK(fz::same_bits(qcounts.get(), cnt.data(), K));
    FZ_CHECK(fz::same_bits(lmeans.get(), rmeans.get(), Kp));
    FZ_CHECK(fz::same_bits(qmeans.get(), rmeans.get(), Kp));
    FZ_CHECK(fz::same_bits(lvars.get(), rlvars.get(), p));
    FZ_CHECK(fz::same_bits(qvars.get(), rqvars.get(), Kp));

    // Outputs are overwritten, never accumulated: a second call into the
    // filled arrays gives the same bits.
    dldawrap(&n, &p, &K, t.x.get(), t.y.get(), lmeans.get(), lvars.get(), lcounts.get());
    dqdawrap(&n, &p, &K, t.x.get(), t.y.get(), qmeans.get(), qvars.get(), qcounts.get());
    FZ_CHECK(fz::same_bits(lmeans.get(), rmeans.get(), Kp));
    FZ_CHECK(fz::same_bits(lvars.get(), rlvars.get(), p));
    FZ_CHECK(fz::same_bits(qvars.get(), rqvars.get(), Kp));
    FZ_CHECK(fz::same_bits(qcounts.get(), cnt.data(), K));
    return 0;
}
