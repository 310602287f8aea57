// Plain entry points of the class scores of new samples: what prediction
// computes before it normalises, for a host that needs the logarithm of
// the posteriors (log-softmax of these scores) where the posteriors
// themselves underflow. The scoring is prediction's own loop, so the
// scores are the values that prediction normalises, bit for bit.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "vesk_c.h"

#include "predict_blocks.h"

#include "../simd/dispatch.h"

namespace {

inline int dim(const int* d) { return *d < 0 ? 0 : *d; }

template <bool QUAD>
struct Scores {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(const vesk_score::Model& md, const double* x, int m,
                                double* scores)
    {
        vesk_score::ColumnSource src{x, static_cast<long>(m), m};
        vesk_score::predict_blocks<QUAD, vesk_lanes::width<LEVEL>>(md, src, scores,
                                                                   static_cast<long>(m), m,
                                                                   false);
    }
};

template <bool QUAD>
void scores(const int* p, const int* K, const double* means, const double* vars,
            const double* priors, const int* m, const double* x, double* out)
{
    const int P = dim(p), NK = dim(K), M = dim(m);
    const vesk_score::Model md{means, static_cast<long>(NK), vars, QUAD ? static_cast<long>(NK) : 1,
                               priors, NK, P};
    vesk_simd::dispatch<Scores<QUAD>>(md, x, M, out);
}

}  // namespace

extern "C" {

void scoredldawrap(const int* p, const int* K, const double* means, const double* vars,
                   const int* counts, const double* priors, const int* m, const double* x,
                   double* scores_out)
{
    (void)counts;
    scores<false>(p, K, means, vars, priors, m, x, scores_out);
}

void scoredqdawrap(const int* p, const int* K, const double* means, const double* vars,
                   const int* counts, const double* priors, const int* m, const double* x,
                   double* scores_out)
{
    (void)counts;
    scores<true>(p, K, means, vars, priors, m, x, scores_out);
}

}  // extern "C"
