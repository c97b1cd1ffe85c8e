#pragma once
// Loops built in one copy per instruction set, the best chosen once at run time:
// x86-64-v4 (AVX-512), AVX2, and the portable one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARVEX_CLONES [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#else
#define TARVEX_CLONES
#endif
