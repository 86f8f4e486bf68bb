// A small filter plug-in for filterhost's own tests: a nearest-neighbour
// resize to the X and Y trackbars, split over the host's workers, that also
// checks what the host hands it (a failed check makes func_init or func_proc
// return 0). Built with STRAY_WRITE it also changes one byte just outside the
// picture, at x = the wider of source and target, y = 2, in the scratch buffer.
#include <cstring>

#include "host/filter.h"

namespace {

char filter_name[] = "filterhost test";
char x_name[] = "X";
char y_name[] = "Y";
char* track_names[] = {x_name, y_name};
// The X and Y trackbars start at 64 by 48 and each may range from 1 to 8192.
int track_default[] = {64, 48};
int track_s[] = {1, 1};
int track_e[] = {8192, 8192};

char key_runs[] = "runs";
char key_text[] = "text";
char text_value[] = "hello=world";
char text_default[] = "missing";

struct Share {
    int start, count;
};

// Splits items into n contiguous runs, and the first items % n threads take one extra. For
// example, 10 rows over 3 threads gives {0,4}, {4,3} and {7,3}.
Share share(int items, int t, int n) {
    const int q = items / n, r = items % n;
    if (t < r) return {t * (q + 1), q + 1};
    return {r * (q + 1) + (t - r) * q, q};
}

// Each thread fills its own share of target rows. The source row is y * h / th and the column is x
// * w / tw, with the stride max_w in both buffers.
void HOST_CDECL resize_rows(int thread_id, int thread_num, void* param1, void* param2) {
    const FILTER* fp = static_cast<FILTER*>(param1);
    const FILTER_PROC_INFO* fpip = static_cast<FILTER_PROC_INFO*>(param2);
    const int tw = fp->track[0], th = fp->track[1];
    const Share rows = share(th, thread_id, thread_num);
    for (int y = rows.start; y < rows.start + rows.count; ++y) {
        const PIXEL_YC* src = fpip->ycp_edit + static_cast<long>(y * fpip->h / th) * fpip->max_w;
        PIXEL_YC* dst = fpip->ycp_temp + static_cast<long>(y) * fpip->max_w;
        for (int x = 0; x < tw; ++x) dst[x] = src[x * fpip->w / tw];
    }
}

// Counts runs in the ini store, then reads back what it saved. The last read uses -1 as its
// default, so a default cannot pass for the saved count.
BOOL HOST_CDECL test_init(FILTER* fp) {
    EXFUNC* ex = fp->exfunc;
    const int runs = ex->ini_load_int(fp, key_runs, 0);
    if (!ex->ini_save_int(fp, key_runs, runs + 1) || !ex->ini_save_str(fp, key_text, text_value)) return 0;
    char text[256];
    if (!ex->ini_load_str(fp, key_text, text, text_default) || std::strcmp(text, text_value) != 0) return 0;
    return ex->ini_load_int(fp, key_runs, -1) == runs + 1;
}

BOOL HOST_CDECL test_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    EXFUNC* ex = fp->exfunc;
    SYS_INFO sys;
    if (!ex->get_sys_info(fpip->editp, &sys) || sys.max_w != fpip->max_w || sys.max_h != fpip->max_h ||
        sys.filter_n < 1 || ex->get_filterp(0) != fp || ex->get_filterp(sys.filter_n) != nullptr ||
        ex->get_filterp(-1) != nullptr || !ex->is_filter_active(fp) || fpip->editp == nullptr ||
        fpip->yc_size != 6 || fpip->line_size != fpip->max_w * 6 || fpip->frame >= fpip->frame_n)
        return 0;
    const int tw = fp->track[0], th = fp->track[1];
    // If the size is unchanged, the frame is left in ycp_edit untouched.
    if (tw == fpip->w && th == fpip->h) return 1;
    // Without the host's workers, one call as thread 0 of 1 covers every row.
    if (ex->exec_multi_thread_func != nullptr)
        ex->exec_multi_thread_func(resize_rows, fp, fpip);
    else
        resize_rows(0, 1, fp, fpip);
#ifdef STRAY_WRITE
    // This touches the second byte of the pixel just past the wider picture on row 2.
    const int pic_w = fpip->w > tw ? fpip->w : tw;
    reinterpret_cast<unsigned char*>(&fpip->ycp_temp[2 * fpip->max_w + pic_w])[1] ^= 0x5A;
#endif
    // Swapping the buffers hands the resized picture back in ycp_edit. The host keeps the old one
    // as scratch.
    PIXEL_YC* t = fpip->ycp_edit;
    fpip->ycp_edit = fpip->ycp_temp;
    fpip->ycp_temp = t;
    fpip->w = tw;
    fpip->h = th;
    return 1;
}

// The table is zero-initialised, so every callback and field not set here stays null or 0.
FILTER_DLL make_table() {
    FILTER_DLL t{};
    t.name = filter_name;
    t.track_n = 2;
    t.track_name = track_names;
    t.track_default = track_default;
    t.track_s = track_s;
    t.track_e = track_e;
    t.func_proc = test_proc;
    t.func_init = test_init;
    return t;
}

FILTER_DLL table = make_table();

}  // namespace

#ifdef _WIN32
#define TEST_EXPORT __declspec(dllexport)
#else
#define TEST_EXPORT __attribute__((visibility("default")))
#endif

// Hands out the static table's address, which stays valid while the library is loaded.
extern "C" TEST_EXPORT FILTER_DLL* HOST_STDCALL GetFilterTable(void) { return &table; }
