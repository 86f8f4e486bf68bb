// Which instruction sets this processor and operating system can run.
#pragma once

#include <cstdint>

#include "resample/path_list.h"

// The tests behind the path buttons. Each asks CPUID and, for the sets with
// XMM or YMM registers, runs one trial instruction: an operating system that
// does not save those registers makes it fault as illegal.
// Each honours set_cpu_feature_override first.
bool cpu_has_mmx();
bool cpu_has_sse();
bool cpu_has_sse2();
bool cpu_has_avx2();

// Instructions the probes try, emitted as bytes so that the baseline code
// stays free of them. `ud2` is always illegal: it checks the fault catching.
enum class TrialInstruction { xorps, pxor, vpxor_ymm, ud2 };

// Runs the instruction once; false when it faulted as an illegal instruction.
// Defined by the platform's probe (cpu_probe_win32.cpp, cpu_probe_posix.cpp),
// which the core library carries for the platform it is built for.
bool trial_instruction_runs(TrialInstruction instruction);

// The trial as a function: the instruction's bytes at its address, then RET.
struct TrialCode {
    void (*run)();
    unsigned length;  // bytes before the RET: a fault there resumes at the RET
};
TrialCode trial_code(TrialInstruction instruction);

enum CpuFeature : unsigned {
    CPU_FEATURE_MMX = 1u << 0,
    CPU_FEATURE_SSE = 1u << 1,
    CPU_FEATURE_SSE2 = 1u << 2,
    CPU_FEATURE_AVX2 = 1u << 3,
};

// Test seam: with an override set, every cpu_has_* answers from `features`
// (a mask of CpuFeature) instead of probing. Clear it to probe again.
void set_cpu_feature_override(unsigned features);
void clear_cpu_feature_override();
// True when an override is set; `*answer` is then the override's answer.
bool cpu_feature_overridden(CpuFeature feature, bool* answer);

// What CPUID and XGETBV report, decoded (the probes feed these in).
struct CpuidReport {
    std::uint32_t max_leaf;    // leaf 0 EAX
    std::uint32_t leaf1_ecx;
    std::uint32_t leaf1_edx;
    std::uint32_t leaf7_ebx;   // 0 when max_leaf < 7
    std::uint64_t xcr0;        // 0 unless leaf 1 reports OSXSAVE
};
bool cpuid_reports_mmx(const CpuidReport& r);   // leaf 1 EDX bit 23
bool cpuid_reports_sse(const CpuidReport& r);   // leaf 1 EDX bit 25
bool cpuid_reports_sse2(const CpuidReport& r);  // leaf 1 EDX bit 26
// Leaf 7 EBX bit 5, OSXSAVE (leaf 1 ECX bit 27), and XMM and YMM state
// enabled in XCR0 (bits 1 and 2).
bool cpuid_reports_avx2(const CpuidReport& r);

// Reads CPUID (and XGETBV when the OS enables it); all zero where CPUID is absent.
CpuidReport read_cpuid_report();

// Whether this processor and operating system offer the feature; none: always.
bool cpu_has(PathFeature feature);

// The test that decides whether a path can run: its row's feature.
inline bool path_runnable(int path) {
    return path >= 0 && path < simd_path_count && cpu_has(path_descriptions[path].feature);
}
