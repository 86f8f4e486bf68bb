// Portable half of the processor tests: the override seam and the decoding
// of what CPUID reports.
#include "resize_filter/cpu_features.h"

#include <cpuid.h>

namespace {

// Set and read on the window thread only (and by tests before they start).
bool override_set = false;
unsigned override_features = 0;

bool bit(std::uint32_t word, int n) { return ((word >> n) & 1u) != 0; }

}  // namespace

void set_cpu_feature_override(unsigned features) {
    override_set = true;
    override_features = features;
}

void clear_cpu_feature_override() { override_set = false; }

bool cpu_feature_overridden(CpuFeature feature, bool* answer) {
    if (!override_set) return false;
    *answer = (override_features & feature) != 0;
    return true;
}

bool cpu_has(PathFeature feature) {
    switch (feature) {
        case PathFeature::none: return true;
        case PathFeature::mmx: return cpu_has_mmx();
        case PathFeature::sse: return cpu_has_sse();
        case PathFeature::sse2: return cpu_has_sse2();
        case PathFeature::avx2: return cpu_has_avx2();
    }
    return false;
}

bool cpuid_reports_mmx(const CpuidReport& r) { return r.max_leaf >= 1 && bit(r.leaf1_edx, 23); }
bool cpuid_reports_sse(const CpuidReport& r) { return r.max_leaf >= 1 && bit(r.leaf1_edx, 25); }
bool cpuid_reports_sse2(const CpuidReport& r) { return r.max_leaf >= 1 && bit(r.leaf1_edx, 26); }

bool cpuid_reports_avx2(const CpuidReport& r) {
    if (r.max_leaf < 7 || !bit(r.leaf7_ebx, 5) || !bit(r.leaf1_ecx, 27)) return false;
    return (r.xcr0 & 0x6u) == 0x6u;
}

CpuidReport read_cpuid_report() {
    CpuidReport r{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    // On i386 __get_cpuid_max first checks that CPUID exists at all.
    r.max_leaf = __get_cpuid_max(0, nullptr);
    if (r.max_leaf < 1) return r;
    __cpuid(1, a, b, c, d);
    r.leaf1_ecx = c;
    r.leaf1_edx = d;
    if (r.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.leaf7_ebx = b;
    }
    if (bit(r.leaf1_ecx, 27)) {
        // XGETBV with ECX = 0, as bytes: the baseline is built without -mxsave.
        std::uint32_t lo = 0, hi = 0;
        __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
        r.xcr0 = (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
    return r;
}

namespace {

// The trials: naked, so that the instruction is the function's first byte.
__attribute__((naked, noinline)) void trial_xorps() {
    __asm__ __volatile__(".byte 0x0f, 0x57, 0xc0\n\tret");  // xorps xmm0, xmm0
}
__attribute__((naked, noinline)) void trial_pxor() {
    __asm__ __volatile__(".byte 0x66, 0x0f, 0xef, 0xc0\n\tret");  // pxor xmm0, xmm0
}
__attribute__((naked, noinline)) void trial_vpxor_ymm() {
    // vpxor ymm0, ymm0, ymm0; vzeroupper keeps later SSE code from the
    // penalty of dirty upper halves.
    __asm__ __volatile__(".byte 0xc5, 0xfd, 0xef, 0xc0\n\t.byte 0xc5, 0xf8, 0x77\n\tret");
}
__attribute__((naked, noinline)) void trial_ud2() {
    __asm__ __volatile__(".byte 0x0f, 0x0b\n\tret");  // ud2
}

bool answer(CpuFeature feature, bool reported, bool (*trial)()) {
    bool overridden = false;
    if (cpu_feature_overridden(feature, &overridden)) return overridden;
    return reported && (trial == nullptr || trial());
}

}  // namespace

TrialCode trial_code(TrialInstruction instruction) {
    switch (instruction) {
        case TrialInstruction::xorps: return TrialCode{trial_xorps, 3};
        case TrialInstruction::pxor: return TrialCode{trial_pxor, 4};
        case TrialInstruction::vpxor_ymm: return TrialCode{trial_vpxor_ymm, 7};
        case TrialInstruction::ud2: break;
    }
    return TrialCode{trial_ud2, 2};
}

bool cpu_has_mmx() { return answer(CPU_FEATURE_MMX, cpuid_reports_mmx(read_cpuid_report()), nullptr); }

bool cpu_has_sse() {
    return answer(CPU_FEATURE_SSE, cpuid_reports_sse(read_cpuid_report()),
                  [] { return trial_instruction_runs(TrialInstruction::xorps); });
}

bool cpu_has_sse2() {
    return answer(CPU_FEATURE_SSE2, cpuid_reports_sse2(read_cpuid_report()),
                  [] { return trial_instruction_runs(TrialInstruction::pxor); });
}

bool cpu_has_avx2() {
    return answer(CPU_FEATURE_AVX2, cpuid_reports_avx2(read_cpuid_report()),
                  [] { return trial_instruction_runs(TrialInstruction::vpxor_ymm); });
}
