// The untabulated error-count scan of the pooled model, with and without
// leave-one-out.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "error_scan_kernel.h"

namespace vesk_kernels {

void errors_pooled(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    using namespace error_scan_detail;
    if (r.loo)
        vesk_simd::dispatch<ErrorScan<PooledLooScaled>>(r, S, w);
    else
        vesk_simd::dispatch<ErrorScan<Pooled>>(r, S, w);
}

}  // namespace vesk_kernels
