// The trampoline behind host_call on 32-bit Windows: copies the arguments to
// a stack pointer that is 4 mod 16 at the call, so that a plug-in entry point
// meets the worst alignment a real host may give it (4 bytes, not 8 or 16).
#if defined(_WIN32) && defined(__i386__)

// filterhost_misaligned_call(fn, args, words)
__asm__(
    ".text\n"
    ".globl _filterhost_misaligned_call\n"
    ".def _filterhost_misaligned_call; .scl 2; .type 32; .endef\n"
    "_filterhost_misaligned_call:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 16(%ebp), %ecx\n"      // words
    "    movl 12(%ebp), %esi\n"      // args
    "    leal 0(,%ecx,4), %eax\n"
    "    movl %esp, %edx\n"
    "    subl %eax, %edx\n"
    "    subl $32, %edx\n"
    "    andl $-16, %edx\n"
    "    addl $4, %edx\n"            // 4 mod 16 at the call instruction
    "    movl %edx, %esp\n"
    "    movl %edx, %edi\n"
    "    cld\n"
    "    rep movsl\n"
    "    movl 8(%ebp), %eax\n"
    "    call *%eax\n"
    "    leal -8(%ebp), %esp\n"      // also undoes a __stdcall callee's pops
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

#endif
