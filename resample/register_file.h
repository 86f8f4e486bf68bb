// How many registers the kernels may plan for. 32-bit x86 code has 8 vector
// registers and 7 general ones; x86-64 has 16 and 15. Kernels that keep more
// values in registers than 32-bit code holds choose a narrower variant by
// this, so that their values stay in registers in both builds.
//
// The native build limited to the 32-bit register file (preset native-regs32:
// GCC's -ffixed-xmm8 .. xmm15 and -ffixed-r10 .. r15) defines
// SINCSCALE_REGISTERS_32, so that it compiles the variants the 32-bit DLL
// compiles and its timings stand for the DLL's code generation.
#pragma once

#if defined(__x86_64__) && !defined(SINCSCALE_REGISTERS_32)
#define SINCSCALE_WIDE_REGISTER_FILE 1
#else
#define SINCSCALE_WIDE_REGISTER_FILE 0
#endif
