// The names of subdrop's private temporary folders.
#include <cctype>
#include <cstring>

#include "text_drop/text_drop_core.h"

bool is_temp_folder_name(const char* name) {
    if (std::strncmp(name, "sub", 3) != 0) return false;
    const char* at = name + 3;
    int digits = 0;
    while (digits < 5 && std::isxdigit(static_cast<unsigned char>(at[digits]))) ++digits;
    // Reading stops after five digits, so a fifth digit fails the name: "sub1F.TMP" passes, while
    // "sub1F2A3.tmp" fails.
    if (digits < 1 || digits > 4) return false;
    at += digits;
    return at[0] == '.' && std::tolower(static_cast<unsigned char>(at[1])) == 't' &&
           std::tolower(static_cast<unsigned char>(at[2])) == 'm' &&
           std::tolower(static_cast<unsigned char>(at[3])) == 'p' && at[4] == '\0';
}
