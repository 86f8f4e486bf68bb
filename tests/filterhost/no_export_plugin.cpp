// A library that is no filter plug-in: it lacks GetFilterTable.
extern "C" __attribute__((visibility("default"))) int not_a_filter_table(void) { return 0; }
