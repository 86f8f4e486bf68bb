// POSIX half of the processor tests: a trial instruction that faults raises
// SIGILL, whose handler jumps back out of the trial.
#include <csetjmp>
#include <csignal>

#include "resize_filter/cpu_features.h"

namespace {

sigjmp_buf trial_jump;

void on_illegal_instruction(int) { siglongjmp(trial_jump, 1); }

}  // namespace

bool trial_instruction_runs(TrialInstruction instruction) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_illegal_instruction;
    sigemptyset(&action.sa_mask);
    // Without a handler a fault would end the program: claim nothing.
    if (sigaction(SIGILL, &action, &previous) != 0) return false;
    volatile bool runs = false;
    if (sigsetjmp(trial_jump, 1) == 0) {
        trial_code(instruction).run();
        runs = true;
    }
    sigaction(SIGILL, &previous, nullptr);
    return runs;
}
