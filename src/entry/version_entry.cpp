// The library's identity: its version and the stamp of the sources it was
// built from (cmake/source_stamp.cmake writes vesk_source_stamp.h; a build
// without it, such as a copy of the sources compiled by another tool,
// reports stamp 0).
#include "vesk_c.h"

#if defined(__has_include)
#if __has_include("vesk_source_stamp.h")
#include "vesk_source_stamp.h"
#endif
#endif
#ifndef VESK_SOURCE_STAMP_HI
#define VESK_SOURCE_STAMP_HI 0u
#define VESK_SOURCE_STAMP_LO 0u
#endif

extern "C" {

void veskversionwrap(int* info)
{
    info[0] = VESK_VERSION_NUMBER;
    info[1] = static_cast<int>(static_cast<unsigned>(VESK_SOURCE_STAMP_HI));
    info[2] = static_cast<int>(static_cast<unsigned>(VESK_SOURCE_STAMP_LO));
}

}  // extern "C"
