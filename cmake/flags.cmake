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

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
