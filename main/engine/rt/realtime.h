#pragma once
// Shared by every render-path function: the marker that lets RealtimeSanitizer
// check a function, and the floating-point mode every rendering thread runs in.

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// Placed after a parameter list: `void process(int n) ONDREL_NONBLOCKING;`.
// Only the rtsan build checks it; elsewhere it expands to nothing.
#if defined(ONDREL_RTSAN)
#define ONDREL_NONBLOCKING [[clang::nonblocking]]
#else
#define ONDREL_NONBLOCKING
#endif

// Placed before the definition of a hot render function (which its own file
// must not call earlier: clang wants the first declaration marked, and GCC
// the definition). On x86-64 the function is built twice, for the baseline
// and for processors with AVX2 (x86-64-v3, whose three-operand forms save
// most register copies), and the loader picks one. -ffp-contract=off keeps
// fused multiply-adds out, so both give the same bits (ONDREL_NO_ISA_CLONES
// builds the baseline alone, to compare them). Sanitizer builds keep the
// baseline alone.
#if defined(__x86_64__) && !defined(ONDREL_RTSAN) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__) && !defined(ONDREL_NO_ISA_CLONES)
#define ONDREL_ISA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ONDREL_ISA_CLONES
#endif

namespace ondrel {

// Flush-to-zero and denormals-are-zero on the calling thread. Decaying tails
// (filters, echo lines, reverb) otherwise sink into denormals, which are many
// times slower on x86 and would make the render cost depend on the signal.
inline void enableFlushToZero() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  constexpr unsigned kFlushToZero = 0x8000;      // MXCSR.FTZ
  constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR.DAZ
  _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1UL << 24);  // FPCR.FZ
  __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

}  // namespace ondrel
