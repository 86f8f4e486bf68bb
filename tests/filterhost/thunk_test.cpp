// Plug-in entry points called through host_call must see the stack aligned
// to 4 bytes but not to 8 (nor 16), the worst a real host gives, and get
// their arguments and return value intact.
#include <cstdint>
#include <cstdio>

#include "host/filter.h"
#include "tools/filterhost/plugin_call.h"

// Returns the stack pointer at its entry (pointing at the return address),
// with its first argument added, so that arguments are checked too.
extern "C" std::uint32_t entry_stack_pointer(std::uint32_t add);
__asm__(
    ".text\n"
    ".globl _entry_stack_pointer\n"
    "_entry_stack_pointer:\n"
    "    movl %esp, %eax\n"
    "    addl 4(%esp), %eax\n"
    "    ret\n");

extern "C" std::uint32_t HOST_STDCALL stdcall_probe(void);
__asm__(
    ".globl _stdcall_probe@0\n"
    "_stdcall_probe@0:\n"
    "    movl %esp, %eax\n"
    "    ret\n");

int HOST_CDECL sum4(int a, int b, int c, int d) { return a * 1000 + b * 100 + c * 10 + d; }

int main() {
    int failures = 0;
    for (std::uint32_t add = 0; add < 3; ++add) {
        const std::uint32_t esp = host_call(entry_stack_pointer, add) - add;
        // At entry esp + 4 is where the arguments start: 4-aligned, not 8.
        if ((esp + 4) % 4 != 0 || (esp + 4) % 8 == 0) {
            std::printf("cdecl entry: esp+4 = %u mod 16\n", (esp + 4) % 16);
            ++failures;
        }
    }
    const std::uint32_t esp = host_call(stdcall_probe);
    if ((esp + 4) % 4 != 0 || (esp + 4) % 8 == 0) {
        std::printf("stdcall entry: esp+4 = %u mod 16\n", (esp + 4) % 16);
        ++failures;
    }
    if (host_call(sum4, 1, 2, 3, 4) != 1234) {
        std::printf("arguments or result lost\n");
        ++failures;
    }
    if (failures == 0) std::printf("thunk: misaligned entry, arguments intact\n");
    return failures == 0 ? 0 : 1;
}
