// What a dropped text is: exedit alias, exedit object file or plain text.
#include <cstdio>
#include <exception>
#include <regex>

#include "text_drop/text_drop_core.h"

const char alias_header_pattern[] = "^\\[(vo?(\\.0)?|ao?(\\.0)?)\\]";
const char object_header_pattern[] = "^\\[exedit\\]";

bool header_matches(const char* pattern, const char* text) {
    // Compiled afresh for each drop; nothing may escape into the host.
    try {
        const std::regex compiled(pattern, std::regex::egrep);
        // Both patterns start with "^", so only a match at the first byte
        // counts: match_continuous spares trying every later start of a long text.
        const char* end = text + std::char_traits<char>::length(text);
        return std::regex_search(text, end, compiled, std::regex_constants::match_continuous);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "regerror: %s\n", error.what());
        return false;
    }
}

DropKind classify_dropped_text(const char* text) {
    DropKind kind = DROP_KIND_TEXT;
    if (header_matches(alias_header_pattern, text)) kind = DROP_KIND_ALIAS;
    if (header_matches(object_header_pattern, text)) kind = DROP_KIND_OBJECT;
    return kind;
}

const char* drop_file_name(int kind) {
    static const char* const names[3] = {"subdrop.txt", "subdrop.exa", "subdrop.exo"};
    if (kind < 0 || kind > 2) kind = 0;
    return names[kind];
}
