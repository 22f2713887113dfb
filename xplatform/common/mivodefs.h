// Basic types and attribute macros shared by every file of the base library.
#ifndef MIVO_XPLATFORM_COMMON_MIVODEFS_H_
#define MIVO_XPLATFORM_COMMON_MIVODEFS_H_

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int64_t int64;

// Marks a printf-like function so the compiler checks its callers' formats.
// `fmt` and `first` are 1-based argument positions (count `this` for members).
#define MIVO_PRINTF_FORMAT(fmt, first) \
  __attribute__((format(printf, fmt, first)))

// Public C functions of a deliverable. Everything else is hidden.
#define MIVO_EXPORT __attribute__((visibility("default")))

#if defined(__cplusplus)
#define MIVO_EXTERN_C extern "C"
#define MIVO_BEGIN_C extern "C" {
#define MIVO_END_C }
#else
#define MIVO_EXTERN_C
#define MIVO_BEGIN_C
#define MIVO_END_C
#endif

#endif  // MIVO_XPLATFORM_COMMON_MIVODEFS_H_
