// Windows half of the processor tests: a trial instruction's fault is caught
// by a vectored exception handler (mingw has no __try) that records the code
// and resumes behind the instruction.
#include <windows.h>

#include <cstdint>

#include "resize_filter/cpu_features.h"

namespace {

// Only the window thread runs trials, one at a time.
volatile LONG trial_active = 0;
std::uintptr_t trial_start = 0;
std::uintptr_t trial_end = 0;
volatile DWORD trial_exception = 0;

LONG CALLBACK trial_fault_handler(EXCEPTION_POINTERS* info) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (!trial_active || address < trial_start || address >= trial_end) return EXCEPTION_CONTINUE_SEARCH;
    trial_exception = info->ExceptionRecord->ExceptionCode;
#if defined(__i386__)
    info->ContextRecord->Eip = static_cast<DWORD>(trial_end);
#else
    info->ContextRecord->Rip = trial_end;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool trial_instruction_runs(TrialInstruction instruction) {
    const TrialCode code = trial_code(instruction);
    trial_start = reinterpret_cast<std::uintptr_t>(code.run);
    trial_end = trial_start + code.length;
    trial_exception = 0;
    PVOID handler = AddVectoredExceptionHandler(1, trial_fault_handler);
    // Without a handler a fault would end the host: claim nothing.
    if (handler == nullptr) return false;
    trial_active = 1;
    code.run();
    trial_active = 0;
    RemoveVectoredExceptionHandler(handler);
    // Any other exception means the instruction itself is known.
    return trial_exception != STATUS_ILLEGAL_INSTRUCTION;
}
