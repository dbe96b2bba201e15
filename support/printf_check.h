// Lets the compiler check the arguments of a printf-like function against
// its format text. formatAt is the position of the format parameter, firstAt
// that of the first variable argument (both counted from 1). Compilers
// without such a check see nothing.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VELQ_PRINTF_LIKE(formatAt, firstAt) __attribute__((format(printf, formatAt, firstAt)))
#else
#define VELQ_PRINTF_LIKE(formatAt, firstAt)
#endif

// The same for a function that takes its arguments as a va_list.
#define VELQ_VPRINTF_LIKE(formatAt) VELQ_PRINTF_LIKE(formatAt, 0)
