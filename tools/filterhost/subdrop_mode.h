// The subdrop mode of filterhost: a host with exedit's filter window for the
// text drop bridge.
#pragma once

#include "tools/filterhost/host_runtime.h"

// Called with the plug-in loaded and copied into rt.filter (in host_filters),
// before its func_init, with the program's whole command line. Returns the
// process's exit status.
int run_subdrop_mode(HostRuntime& rt, int argc, char** argv);

// Whether a first option selects the subdrop mode for any plug-in.
bool is_subdrop_option(const char* option);
// The mode's usage and options, for --help.
const char* subdrop_mode_help();
