/* Export macro of the VESK shared library.
 *
 * The library is built with hidden visibility by default; only names marked
 * VESK_API appear in its dynamic symbol table. */
#ifndef VESK_EXPORT_H
#define VESK_EXPORT_H

#if defined(_WIN32)
#  if defined(VESK_BUILDING)
#    define VESK_API __declspec(dllexport)
#  else
#    define VESK_API __declspec(dllimport)
#  endif
#else
#  define VESK_API __attribute__((visibility("default")))
#endif

#endif
