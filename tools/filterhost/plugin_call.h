// Every call into a plug-in goes through host_call. On 32-bit Windows it runs
// through a trampoline that leaves the stack aligned to 4 bytes but not to 8
// or 16, as hosts built with Microsoft's compiler may; elsewhere it is a plain
// call.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

// Every host thread that calls a plug-in runs at the x87 precision of the
// editor (53 bits, as programs built with Microsoft's compiler do); mingw's
// own start-up leaves 64 bits. Nothing to do elsewhere.
inline void use_host_x87_precision() {
#if defined(_WIN32) && defined(__i386__)
    _controlfp(_PC_53, _MCW_PC);
#endif
}

#if defined(_WIN32) && defined(__i386__)
// Calls fn with the `words` 32-bit arguments at args copied to a stack whose
// pointer is 4 mod 16 at the call instruction; returns eax.
extern "C" std::uint32_t filterhost_misaligned_call(const void* fn, const std::uint32_t* args, int words);

namespace filterhost_detail {
template <class T>
std::uint32_t to_word(T value) {
    static_assert(sizeof(T) == 4, "plug-in entry points take 32-bit arguments");
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}
}  // namespace filterhost_detail

// Arguments must have the parameter types already (each 32 bits wide).
template <class F, class... Args>
auto host_call(F fn, Args... args) -> decltype(fn(args...)) {
    using R = decltype(fn(args...));
    const std::uint32_t words[sizeof...(Args) + 1] = {filterhost_detail::to_word(args)..., 0};
    const std::uint32_t result =
        filterhost_misaligned_call(reinterpret_cast<const void*>(fn), words, static_cast<int>(sizeof...(Args)));
    if constexpr (std::is_void_v<R>) {
        (void)result;
    } else {
        static_assert(sizeof(R) == 4, "plug-in entry points return 32-bit values");
        R value;
        std::memcpy(&value, &result, 4);
        return value;
    }
}
#else
template <class F, class... Args>
auto host_call(F fn, Args... args) -> decltype(fn(args...)) {
    return fn(args...);
}
#endif
