# Warning, floating-point and sanitizer flags shared by every target.
#
# Results must follow the specified order of operations bit for bit, so
# floating-point contraction (FMA) is off and -ffast-math is never used.

function(vesk_warning_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(vesk_numeric_flags target)
  vesk_warning_flags(${target})
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math
    $<$<CONFIG:Release>:-O3>)
endfunction()

# GCC notes that passing 512-bit vectors changed ABI between GCC releases;
# the vectors never cross the library's interface, so the notes say nothing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-psabi>)
endif()

# Sanitizer builds (see CMakePresets.json): address + undefined, thread, and
# the libFuzzer targets on top of address + undefined. A report stops the
# program (no recovery), so no test passes with a report.
if(VESK_SANITIZE AND VESK_TSAN)
  message(FATAL_ERROR "VESK_SANITIZE and VESK_TSAN exclude each other")
endif()
if(VESK_FUZZ)
  if(NOT VESK_SANITIZE)
    message(FATAL_ERROR "VESK_FUZZ needs VESK_SANITIZE=ON")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback from the library's code as well as the targets'.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VESK_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()
