// Virtual files and pictures from a drag's data object, written as real
// files and handed to exedit as one file drop.
#include <shlobj.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text_drop/bridge.h"
#include "text_drop/dropped_files_win32.h"

// Registers the four named formats once and hands back the same static object on every call. A
// zero descriptor_w marks them as not yet registered, so if registration returned zero it is tried
// again on the next call.
const DropFormats& drop_formats() {
    // Registered on first use, on the window thread; no guarded static.
    static DropFormats formats;
    if (formats.descriptor_w == 0) {
        formats.descriptor_w = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileGroupDescriptorW"));
        formats.descriptor_a = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileGroupDescriptor"));
        formats.contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileContents"));
        formats.png = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("PNG"));
    }
    return formats;
}

namespace {
// QueryGetData only asks whether the source could give this format and medium; it transfers no
// data. The format is taken by value so its address can be passed.
bool answers(IDataObject* data, FORMATETC format) { return SUCCEEDED(data->QueryGetData(&format)); }
}  // namespace

// Probes the data object once per kind of content and records each answer. With want_files false,
// files stays false, so choose_drop_source goes on to virtual files, pictures or text even when
// the source also offers an HDROP.
OfferedFormats offered_formats(IDataObject* data, bool want_files) {
    const DropFormats& f = drop_formats();
    const DWORD stream_or_block = TYMED_HGLOBAL | TYMED_ISTREAM;
    OfferedFormats offered = {};
    offered.files = want_files && answers(data, format_of(CF_HDROP, TYMED_HGLOBAL));
    // Either descriptor form counts, because write_virtual_files reads the wide list first and
    // falls back to the ANSI one.
    offered.file_descriptors =
        answers(data, format_of(f.descriptor_w, TYMED_HGLOBAL)) || answers(data, format_of(f.descriptor_a, TYMED_HGLOBAL));
    // The contents are asked per file; some sources answer only for a real index.
    offered.file_contents = answers(data, format_of(f.contents, stream_or_block, 0)) ||
                            answers(data, format_of(f.contents, stream_or_block, -1));
    // PNG and file contents accept a block or a stream, since copy_medium reads both; the bitmap
    // and text formats are asked only as global memory.
    offered.png = answers(data, format_of(f.png, stream_or_block));
    offered.dib_v5 = answers(data, format_of(CF_DIBV5, TYMED_HGLOBAL));
    offered.dib = answers(data, format_of(CF_DIB, TYMED_HGLOBAL));
    offered.unicode_text = answers(data, format_of(CF_UNICODETEXT, TYMED_HGLOBAL));
    offered.ansi_text = answers(data, format_of(CF_TEXT, TYMED_HGLOBAL));
    return offered;
}

namespace {
// A locked global-memory medium, released on every path.
struct LockedMedium {
    // Zero-initialised, so tymed starts as TYMED_NULL and the destructor releases nothing when
    // GetData fails.
    STGMEDIUM medium = {};
    const unsigned char* bytes = nullptr;
    SIZE_T size = 0;
    // Succeeds only with a locked global block. A stream or other medium gives false, but the
    // medium is still released by the destructor.
    bool get(IDataObject* data, FORMATETC format) {
        if (FAILED(data->GetData(&format, &medium))) return false;
        // GetData may answer with another medium than the one asked for.
        if (medium.tymed == TYMED_HGLOBAL) bytes = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
        // GlobalSize can exceed the bytes the source wrote, so readers of bytes must not take size
        // as the exact content length.
        if (bytes != nullptr) size = GlobalSize(medium.hGlobal);
        return bytes != nullptr;
    }
    // Unlocks before releasing, because the lock belongs to the block that ReleaseStgMedium frees.
    ~LockedMedium() {
        if (bytes != nullptr) GlobalUnlock(medium.hGlobal);
        if (medium.tymed != TYMED_NULL) ReleaseStgMedium(&medium);
    }
};

// The files one drop has written, for its drop block: room for a known
// number of paths, from the global-memory allocator.
struct WrittenFiles {
    char* paths = nullptr;            // MAX_PATH bytes per file
    const char** list = nullptr;      // the written ones, in order
    std::size_t room = 0, count = 0;
    // Each writer calls this once per drop, for as many files as it may write. If one allocation
    // fails, room is 0 and the one that succeeded is still freed by the destructor. next and add
    // do not check room; the callers write at most the reserved number.
    bool reserve(std::size_t files) {
        paths = static_cast<char*>(GlobalAlloc(GMEM_FIXED, files * MAX_PATH));
        list = static_cast<const char**>(GlobalAlloc(GMEM_FIXED, files * sizeof(const char*)));
        room = paths != nullptr && list != nullptr ? files : 0;
        if (room == 0) report_drop_failure("out of memory for %lu files", static_cast<unsigned long>(files));
        return room != 0;
    }
    // Where the next file's path goes.
    char* next() { return paths + count * MAX_PATH; }
    // Called only after finish_pending_file has put a path at next(), so list holds just the files
    // actually written, in order.
    void add() {
        list[count] = next();
        ++count;
    }
    ~WrittenFiles() {
        if (paths != nullptr) GlobalFree(paths);
        if (list != nullptr) GlobalFree(list);
    }
};

// One entry of a file group descriptor, wide or ANSI.
struct Described {
    // Twice MAX_PATH bytes, and that size is the capacity given to ansi_name for a converted wide
    // name.
    char name[2 * MAX_PATH];  // ANSI, as the source gave it
    std::size_t name_length;
    bool folder;
    bool size_known;
    std::uint64_t size;
};

// The folder flag counts only when FD_ATTRIBUTES says the attributes are valid. The size joins the
// two words: high 1 and low 5 give 4294967301. When FD_FILESIZE is absent, the size is read but
// not used, since Extent::whole ignores it.
template <typename Descriptor>
void describe(const Descriptor& entry, Described& file) {
    file.folder = (entry.dwFlags & FD_ATTRIBUTES) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    file.size_known = (entry.dwFlags & FD_FILESIZE) != 0;
    file.size = static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
}

// wcsnlen is bounded by the array, so an unterminated name is never read past cFileName.
void name_of(const FILEDESCRIPTORW& entry, Described& file) {
    const std::size_t capacity = sizeof entry.cFileName / sizeof entry.cFileName[0];
    file.name_length = ansi_name(entry.cFileName, wcsnlen(entry.cFileName, capacity), file.name, sizeof file.name);
}

// strnlen stops at MAX_PATH bytes, and name holds twice that, so the terminator always fits.
void name_of(const FILEDESCRIPTORA& entry, Described& file) {
    file.name_length = strnlen(entry.cFileName, sizeof entry.cFileName);
    std::memcpy(file.name, entry.cFileName, file.name_length);
    file.name[file.name_length] = '\0';
}

// The descriptor list in a locked block: its count, once the entries are
// known to lie within the block (the count is the source's word).
template <typename Descriptor>
bool descriptor_count(const LockedMedium& block, UINT* count) {
    // list_at is where the entries begin, after the count header; the static_assert lets one
    // offset serve both forms. The count is copied out rather than read through a cast pointer.
    // Dividing instead of multiplying keeps a huge count from wrapping: a block with room for 2.5
    // entries accepts a count of at most 2.
    const std::size_t list_at = offsetof(FILEGROUPDESCRIPTORW, fgd);
    static_assert(offsetof(FILEGROUPDESCRIPTORA, fgd) == offsetof(FILEGROUPDESCRIPTORW, fgd), "same header");
    if (block.size < list_at) return false;
    std::memcpy(count, block.bytes, sizeof *count);
    return *count <= (block.size - list_at) / sizeof(Descriptor);
}

// The caller keeps index below the count that descriptor_count accepted, so the copied entry lies
// inside the block. Copying into a local avoids a misaligned read.
template <typename Descriptor>
void read_descriptor(const LockedMedium& block, UINT index, Described& file) {
    Descriptor entry;
    std::memcpy(&entry, block.bytes + offsetof(FILEGROUPDESCRIPTORW, fgd) + index * sizeof(Descriptor), sizeof entry);
    describe(entry, file);
    name_of(entry, file);
}

// How much of a medium makes the file: the described size of a virtual
// file, the end of a PNG (a block may be rounded up past it), or, with
// neither, all of it.
enum class Extent { described, png, whole };

// Copies a block or a stream into the pending file as far as extent says
// (a source holding fewer bytes than described fails).
bool copy_medium(const STGMEDIUM& medium, Extent extent, std::uint64_t size, PendingFile& file, const char* name) {
    // Only Extent::described uses size; the PNG path passes 0 and measures the block instead.
    const bool size_known = extent == Extent::described;
    if (medium.tymed == TYMED_HGLOBAL) {
        const SIZE_T held = GlobalSize(medium.hGlobal);
        if (size_known && size > held) {
            report_drop_failure("%s: the source holds %lu bytes, fewer than described", name,
                                static_cast<unsigned long>(held));
            return false;
        }
        // An empty file is a file; its zero-byte block cannot be locked.
        if ((size_known ? size : held) == 0) return true;
        const unsigned char* bytes = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
        if (bytes == nullptr) {
            report_drop_failure("%s: the source's memory cannot be locked", name);
            return false;
        }
        // For a described size, size is at most held by the check above, so the cast keeps the
        // value.
        std::size_t wanted = size_known ? static_cast<std::size_t>(size) : held;
        // png_file_size returns the offset just past the IEND chunk, or 0 when no complete PNG is
        // found, in which case the whole block is written. A 4096-byte block holding a 3000-byte
        // PNG writes 3000 bytes.
        if (extent == Extent::png && png_file_size(bytes, held) != 0) wanted = png_file_size(bytes, held);
        const bool written = write_pending_file(file, bytes, wanted);
        GlobalUnlock(medium.hGlobal);
        return written;
    }
    // Every medium other than a block or a stream is refused here.
    if (medium.tymed != TYMED_ISTREAM || medium.pstm == nullptr) {
        report_drop_failure("%s: the source offers it in a medium subdrop does not read (%lu)", name, medium.tymed);
        return false;
    }
    // Some sources hand over a stream that is not at its start.
    const LARGE_INTEGER start = {};
    medium.pstm->Seek(start, STREAM_SEEK_SET, nullptr);
    static char buffer[1 << 16];
    std::uint64_t copied = 0;
    // With an unknown size, reading runs until Read gives zero bytes. With a known size, it stops
    // at that size even if the stream holds more.
    while (!size_known || copied < size) {
        ULONG want = sizeof buffer;
        // Each read is capped at what remains. For a size of 70000, the reads ask for 65536 and
        // then 4464.
        if (size_known && size - copied < want) want = static_cast<ULONG>(size - copied);
        ULONG got = 0;
        const HRESULT result = medium.pstm->Read(buffer, want, &got);
        if (FAILED(result)) {
            report_drop_failure("%s: reading the source failed after %lu bytes (0x%08lx)", name,
                                static_cast<unsigned long>(copied), static_cast<unsigned long>(result));
            return false;
        }
        if (got > want) return false;
        if (got == 0) break;
        if (!write_pending_file(file, buffer, got)) return false;
        copied += got;
    }
    if (size_known && copied < size) {
        report_drop_failure("%s: the source ended after %lu bytes, fewer than described", name,
                            static_cast<unsigned long>(copied));
        return false;
    }
    return true;
}

// Writes one file from a medium of the data object; false leaves nothing.
bool write_from_data(IDataObject* data, FORMATETC format, Extent extent, std::uint64_t size, const char* folder,
                     const char* safe_name, WrittenFiles& written) {
    // The medium is released before the pending file is finished, on both the success and the
    // failure paths.
    STGMEDIUM medium = {};
    const HRESULT got = data->GetData(&format, &medium);
    if (FAILED(got)) {
        report_drop_failure("%s: the source did not give its contents (0x%08lx)", safe_name,
                            static_cast<unsigned long>(got));
        return false;
    }
    PendingFile file;
    if (!begin_pending_file(folder, file)) {
        ReleaseStgMedium(&medium);
        return false;
    }
    const bool copied = copy_medium(medium, extent, size, file, safe_name);
    ReleaseStgMedium(&medium);
    if (!copied) {
        abandon_pending_file(file);
        return false;
    }
    // finish_pending_file puts the final path at the next free slot, and add records it only if
    // that succeeded.
    if (!finish_pending_file(file, folder, safe_name, written.next())) return false;
    written.add();
    return true;
}

// Space is reserved for every entry, folders included, so room always covers the files written. A
// file that fails is skipped, and the remaining entries are still tried.
template <typename Descriptor>
void write_described_files(IDataObject* data, const LockedMedium& block, const char* folder, WrittenFiles& written) {
    UINT count = 0;
    if (!descriptor_count<Descriptor>(block, &count)) {
        report_drop_failure("the dragged file list does not fit its %lu bytes", static_cast<unsigned long>(block.size));
        return;
    }
    if (count == 0 || !written.reserve(count)) return;
    // The code page is fetched once and used for every name in the list.
    const AnsiCodePage code_page = ansi_code_page();
    for (UINT i = 0; i < count; ++i) {
        Described file;
        read_descriptor<Descriptor>(block, i, file);
        // Folders are not made; the files in them land in the folder itself.
        if (file.folder) continue;
        char safe_name[MAX_PATH];
        // safe_file_name keeps only the name's last path component, replaces characters Windows
        // forbids, and cuts it to the room left in the folder path.
        safe_file_name(file.name, file.name_length, name_room_in(folder), code_page, safe_name);
        const FORMATETC contents =
            format_of(drop_formats().contents, TYMED_HGLOBAL | TYMED_ISTREAM, static_cast<LONG>(i));
        write_from_data(data, contents, file.size_known ? Extent::described : Extent::whole, file.size, folder,
                        safe_name, written);
    }
}

// Both blocks stay locked until return, covering the whole time the descriptors are read. The ANSI
// list is asked for only when the wide one cannot be read.
void write_virtual_files(IDataObject* data, const char* folder, WrittenFiles& written) {
    LockedMedium wide, narrow;
    if (wide.get(data, format_of(drop_formats().descriptor_w, TYMED_HGLOBAL)))
        write_described_files<FILEDESCRIPTORW>(data, wide, folder, written);
    else if (narrow.get(data, format_of(drop_formats().descriptor_a, TYMED_HGLOBAL)))
        write_described_files<FILEDESCRIPTORA>(data, narrow, folder, written);
    else
        report_drop_failure("the dragged file list cannot be read");
}

// Uses local time to the second, so two pictures dropped within one second are given the same base
// name.
void picture_name(const char* extension, char* name) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    picture_file_name(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, extension, name);
}

void write_png(IDataObject* data, const char* folder, WrittenFiles& written) {
    char name[picture_file_name_capacity];
    picture_name(".png", name);
    if (written.reserve(1))
        write_from_data(data, format_of(drop_formats().png, TYMED_HGLOBAL | TYMED_ISTREAM), Extent::png, 0, folder,
                        name, written);
}

// bmp_layout_of_dib checks the header against the block size before any bytes are written. Only
// layout.dib_bytes of the block follow the file header, so bytes past the pixels and profile are
// not written.
void write_dib(IDataObject* data, CLIPFORMAT format, const char* folder, WrittenFiles& written) {
    LockedMedium dib;
    BmpLayout layout;
    if (!dib.get(data, format_of(format, TYMED_HGLOBAL))) {
        report_drop_failure("the dragged picture cannot be read");
        return;
    }
    if (!bmp_layout_of_dib(dib.bytes, dib.size, &layout)) {
        report_drop_failure("the dragged picture is refused: its header does not fit its %lu bytes",
                            static_cast<unsigned long>(dib.size));
        return;
    }
    unsigned char header[bmp_file_header_size];
    fill_bmp_file_header(header, layout);
    PendingFile file;
    // Space is reserved before the pending file is begun, so a failed reserve leaves nothing to
    // abandon.
    if (!written.reserve(1) || !begin_pending_file(folder, file)) return;
    if (!write_pending_file(file, header, sizeof header) || !write_pending_file(file, dib.bytes, layout.dib_bytes)) {
        abandon_pending_file(file);
        return;
    }
    char name[picture_file_name_capacity];
    picture_name(".bmp", name);
    if (finish_pending_file(file, folder, name, written.next())) written.add();
}

// The drop block carries a point in the window's client coordinates, so the screen point is
// converted first.
BOOL post_file_list(HWND window, const WrittenFiles& written, POINTL screen_point) {
    POINT client = {screen_point.x, screen_point.y};
    ScreenToClient(window, &client);
    const std::size_t size = file_list_drop_block_size(written.list, written.count);
    // GMEM_ZEROINIT zero-fills the block before fill_file_list_drop_block writes into it; if
    // locking fails, the block is freed here.
    HGLOBAL block = drop_block_memory.alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (block == nullptr) return FALSE;
    unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(block));
    if (bytes == nullptr) {
        drop_block_memory.free(block);
        return FALSE;
    }
    fill_file_list_drop_block(bytes, written.list, written.count, client.x, client.y);
    GlobalUnlock(block);
    return post_drop_block(window, block);
}
}  // namespace

// The folder is prepared before anything is written. Sources other than the four handled here
// return FALSE without writing.
BOOL drop_data_as_files(IDataObject* data, DropSource source, HWND window, POINTL screen_point) {
    char folder[MAX_PATH];
    if (!prepare_drop_folder(folder)) return FALSE;
    WrittenFiles written;
    switch (source) {
    case DROP_VIRTUAL_FILES: write_virtual_files(data, folder, written); break;
    case DROP_PNG: write_png(data, folder, written); break;
    case DROP_DIB_V5: write_dib(data, CF_DIBV5, folder, written); break;
    case DROP_DIB: write_dib(data, CF_DIB, folder, written); break;
    default: return FALSE;
    }
    // With nothing written, no drop is posted.
    if (written.count == 0) return FALSE;
    if (post_file_list(window, written, screen_point)) return TRUE;
    // The files stay; the user learns where they are.
    report_drop_failure("the dropped files could not be handed to exedit");
    show_undelivered_drop(window, written.list, written.count);
    return FALSE;
}

// context is read as the bridge's state. Without an exedit filter window there is nowhere to post,
// so the drop is declined. The DWORD argument is not used.
BOOL on_data_dropped(IDataObject* data, DropSource source, DWORD, POINTL* point, void* context) {
    const BridgeState* state = static_cast<const BridgeState*>(context);
    if (state == nullptr || state->exedit_filter == nullptr) return FALSE;
    return drop_data_as_files(data, source, state->exedit_filter->hwnd, *point);
}
