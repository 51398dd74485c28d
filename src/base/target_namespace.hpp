#pragma once

// SCENEBENCH_TARGET: the namespace, within scenebench, of the inline code of
// the instruction set that the including file is compiled for.
//
// Each kernel's file is compiled for its own instruction set, and with it every
// inline function it shares with the other kernels' files (the grid walk, the
// predicates on lanes, the lane types). Of the copies of one inline function
// the linker keeps one, from whichever file it takes first, for every caller:
// an AVX-512 copy could then run in the AVX2 kernel, or an AVX2 one in the
// scalar kernel. In an inline namespace named for its instruction set, each
// file's copies have names of their own. The build sets SCENEBENCH_TARGET for
// each kernel's file (avx512, avx2, ...); all other code is `generic`.
#if !defined(SCENEBENCH_TARGET)
#define SCENEBENCH_TARGET generic
#endif
