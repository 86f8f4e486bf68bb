// What a dropped text is: exedit alias, exedit object file or plain text.
// The two headers are fixed prefixes, matched byte by byte at the text's start
// (the same texts as the egrep patterns "^\[(vo?(\.0)?|ao?(\.0)?)\]" and
// "^\[exedit\]"; the native tests hold the patterns and compare).
#include <cstring>

#include "text_drop/text_drop_core.h"

bool starts_with_alias_header(const char* text) {
    const char* at = text;
    if (*at++ != '[') return false;
    if (*at != 'v' && *at != 'a') return false;
    ++at;
    if (*at == 'o') ++at;
    if (at[0] == '.' && at[1] == '0') at += 2;
    return *at == ']';
}

bool starts_with_object_header(const char* text) {
    static const char header[] = "[exedit]";
    return std::strncmp(text, header, sizeof header - 1) == 0;
}

DropKind classify_dropped_text(const char* text) {
    if (starts_with_object_header(text)) return DROP_KIND_OBJECT;
    if (starts_with_alias_header(text)) return DROP_KIND_ALIAS;
    return DROP_KIND_TEXT;
}

const char* drop_file_name(int kind) {
    static const char* const names[3] = {"subdrop.txt", "subdrop.exa", "subdrop.exo"};
    if (kind < 0 || kind > 2) kind = 0;
    return names[kind];
}
