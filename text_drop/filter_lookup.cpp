// Finding exedit among the host's filters.
#include <cstring>

#include "text_drop/text_drop_core.h"

const char exedit_filter_name[] = "\x8a\x67\x92\xa3\x95\xd2\x8f\x57";

int get_filter_count(FILTER* fp) {
    if (fp == nullptr || fp->exfunc == nullptr || fp->exfunc->get_sys_info == nullptr) return 0;
    SYS_INFO info = {};
    fp->exfunc->get_sys_info(nullptr, &info);
    return info.filter_n;
}

FILTER* find_filter_by_name(FILTER* fp, const char* name) {
    const int count = get_filter_count(fp);
    if (count <= 0 || fp->exfunc->get_filterp == nullptr) return nullptr;
    // From the last filter down: among equal names the highest index wins.
    for (int index = count - 1; index >= 0; --index) {
        FILTER* filter = static_cast<FILTER*>(fp->exfunc->get_filterp(index));
        if (filter == nullptr) return nullptr;
        if (filter->name != nullptr && std::strcmp(filter->name, name) == 0) return filter;
    }
    return nullptr;
}
