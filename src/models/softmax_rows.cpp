/*
 * Normalises a matrix's rows in place, passing its column-major storage through the SIMD
 * dispatcher to a block kernel.
 */
#pragma GCC diagnostic ignored "-Wpsabi"
#include "softmax_rows.h"

#include "softmax_block.h"

#include "../simd/dispatch.h"

namespace {

struct Softmax {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(double* s, long ld, int c, int r)
    {
        // With r = 1000 the blocks hold 512 and 488 rows; ld stays the full column stride.
        for (int i0 = 0; i0 < r; i0 += 512)
            vesk_score::softmax_block<vesk_lanes::width<LEVEL>>(s + i0, ld, c,
                                                                r - i0 < 512 ? r - i0 : 512);
    }
};

}  // namespace

void softmax_rows(TMatrix<double>& s)
{
    const int r = s.nrows();
    const int c = s.ncols();
    if (r < 1 || c < 1)
        return;
    vesk_simd::dispatch<Softmax>(s.elem, static_cast<long>(r), c, r);
}
