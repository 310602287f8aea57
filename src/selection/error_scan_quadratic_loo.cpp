// The untabulated error-count scan of the per-class model with
// leave-one-out (its own file: the largest instantiation).
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "error_scan_kernel.h"

namespace vesk_kernels {

void errors_quadratic_loo(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    vesk_simd::dispatch<error_scan_detail::ErrorScan<QuadLooErrors>>(r, S, w);
}

}  // namespace vesk_kernels
