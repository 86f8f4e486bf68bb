#include "tools/filterhost/subdrop_mode.h"

#include <cstdio>

int run_subdrop_mode(HostRuntime&, int, char**) {
    std::fprintf(stderr, "filterhost: subdrop mode is not available in this build\n");
    return 2;
}
