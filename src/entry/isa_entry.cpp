// Plain entry point of the kernels' vector level.
#include "vesk_c.h"

#include "../simd/dispatch.h"

extern "C" {

void veskisawrap(int* level)
{
    *level = vesk_simd::use_level(*level);
}

}  // extern "C"
