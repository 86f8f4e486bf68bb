// Virtual files and pictures from a drag's data object, written as real
// files and handed to exedit as one file drop.
#include <shlobj.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "text_drop/bridge.h"
#include "text_drop/dropped_files_win32.h"

const DropFormats& drop_formats() {
    static const DropFormats formats = {
        static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileGroupDescriptorW")),
        static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileGroupDescriptor")),
        static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileContents")),
        static_cast<CLIPFORMAT>(RegisterClipboardFormatA("PNG")),
    };
    return formats;
}

namespace {
FORMATETC format_of(CLIPFORMAT format, DWORD media, LONG index = -1) {
    return FORMATETC{format, nullptr, DVASPECT_CONTENT, index, media};
}

bool answers(IDataObject* data, FORMATETC format) { return SUCCEEDED(data->QueryGetData(&format)); }
}  // namespace

OfferedFormats offered_formats(IDataObject* data, bool want_files) {
    const DropFormats& f = drop_formats();
    const DWORD stream_or_block = TYMED_HGLOBAL | TYMED_ISTREAM;
    OfferedFormats offered = {};
    offered.files = want_files && answers(data, format_of(CF_HDROP, TYMED_HGLOBAL));
    offered.file_descriptors =
        answers(data, format_of(f.descriptor_w, TYMED_HGLOBAL)) || answers(data, format_of(f.descriptor_a, TYMED_HGLOBAL));
    // The contents are asked per file; some sources answer only for a real index.
    offered.file_contents = answers(data, format_of(f.contents, stream_or_block, 0)) ||
                            answers(data, format_of(f.contents, stream_or_block, -1));
    offered.png = answers(data, format_of(f.png, stream_or_block));
    offered.dib_v5 = answers(data, format_of(CF_DIBV5, TYMED_HGLOBAL));
    offered.dib = answers(data, format_of(CF_DIB, TYMED_HGLOBAL));
    offered.unicode_text = answers(data, format_of(CF_UNICODETEXT, TYMED_HGLOBAL));
    offered.ansi_text = answers(data, format_of(CF_TEXT, TYMED_HGLOBAL));
    return offered;
}

namespace {
// One entry of a file group descriptor.
struct Described {
    std::string name;  // ANSI, as the source gave it
    bool folder;
    bool size_known;
    std::uint64_t size;
};

// A locked global-memory medium, released on every path.
struct LockedMedium {
    STGMEDIUM medium = {};
    const unsigned char* bytes = nullptr;
    SIZE_T size = 0;
    bool get(IDataObject* data, FORMATETC format) {
        if (FAILED(data->GetData(&format, &medium))) return false;
        // GetData may answer with another medium than the one asked for.
        if (medium.tymed == TYMED_HGLOBAL) bytes = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
        if (bytes != nullptr) size = GlobalSize(medium.hGlobal);
        return bytes != nullptr;
    }
    ~LockedMedium() {
        if (bytes != nullptr) GlobalUnlock(medium.hGlobal);
        if (medium.tymed != TYMED_NULL) ReleaseStgMedium(&medium);
    }
};

template <typename Descriptor>
bool read_descriptor_list(const LockedMedium& block, std::vector<Described>& files,
                          std::string (*name_of)(const Descriptor&)) {
    const std::size_t list_at = offsetof(FILEGROUPDESCRIPTORW, fgd);
    static_assert(offsetof(FILEGROUPDESCRIPTORA, fgd) == offsetof(FILEGROUPDESCRIPTORW, fgd), "same header");
    if (block.size < list_at) return false;
    UINT count;
    std::memcpy(&count, block.bytes, sizeof count);
    // The count is the source's word: the entries must lie within the block.
    if (count > (block.size - list_at) / sizeof(Descriptor)) return false;
    for (UINT i = 0; i < count; ++i) {
        Descriptor entry;
        std::memcpy(&entry, block.bytes + list_at + i * sizeof(Descriptor), sizeof entry);
        Described file;
        file.name = name_of(entry);
        file.folder = (entry.dwFlags & FD_ATTRIBUTES) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        file.size_known = (entry.dwFlags & FD_FILESIZE) != 0;
        file.size = static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
        files.push_back(file);
    }
    return true;
}

std::string wide_descriptor_name(const FILEDESCRIPTORW& entry) {
    const std::size_t capacity = sizeof entry.cFileName / sizeof entry.cFileName[0];
    return ansi_name(entry.cFileName, wcsnlen(entry.cFileName, capacity));
}

std::string ansi_descriptor_name(const FILEDESCRIPTORA& entry) {
    return std::string(entry.cFileName, strnlen(entry.cFileName, sizeof entry.cFileName));
}

bool read_descriptors(IDataObject* data, std::vector<Described>& files) {
    LockedMedium wide, narrow;
    if (wide.get(data, format_of(drop_formats().descriptor_w, TYMED_HGLOBAL)))
        return read_descriptor_list<FILEDESCRIPTORW>(wide, files, wide_descriptor_name);
    return narrow.get(data, format_of(drop_formats().descriptor_a, TYMED_HGLOBAL)) &&
           read_descriptor_list<FILEDESCRIPTORA>(narrow, files, ansi_descriptor_name);
}

// Copies a block or a stream into the pending file: the described size when
// known (a source holding fewer bytes fails), else all of it.
bool copy_medium(const STGMEDIUM& medium, bool size_known, std::uint64_t size, PendingFile& file, const char* name) {
    if (medium.tymed == TYMED_HGLOBAL) {
        const SIZE_T held = GlobalSize(medium.hGlobal);
        if (size_known && size > held) {
            report_drop_failure("%s: the source holds %lu of %llu bytes", name, static_cast<unsigned long>(held),
                                static_cast<unsigned long long>(size));
            return false;
        }
        const void* bytes = GlobalLock(medium.hGlobal);
        if (bytes == nullptr) return false;
        const bool written = write_pending_file(file, bytes, size_known ? static_cast<std::size_t>(size) : held);
        GlobalUnlock(medium.hGlobal);
        return written;
    }
    if (medium.tymed != TYMED_ISTREAM || medium.pstm == nullptr) {
        report_drop_failure("%s: the source offers it in a medium subdrop does not read (%lu)", name, medium.tymed);
        return false;
    }
    // Some sources hand over a stream that is not at its start.
    const LARGE_INTEGER start = {};
    medium.pstm->Seek(start, STREAM_SEEK_SET, nullptr);
    static char buffer[1 << 16];
    std::uint64_t copied = 0;
    while (!size_known || copied < size) {
        ULONG want = sizeof buffer;
        if (size_known && size - copied < want) want = static_cast<ULONG>(size - copied);
        ULONG got = 0;
        const HRESULT result = medium.pstm->Read(buffer, want, &got);
        if (FAILED(result)) {
            report_drop_failure("%s: reading the source failed after %llu bytes (0x%08lx)", name,
                                static_cast<unsigned long long>(copied), static_cast<unsigned long>(result));
            return false;
        }
        if (got > want) return false;
        if (got == 0) break;
        if (!write_pending_file(file, buffer, got)) return false;
        copied += got;
    }
    if (size_known && copied < size) {
        report_drop_failure("%s: the source ended after %llu of %llu bytes", name,
                            static_cast<unsigned long long>(copied), static_cast<unsigned long long>(size));
        return false;
    }
    return true;
}

// Writes one file from a medium of the data object; false leaves nothing.
bool write_from_data(IDataObject* data, FORMATETC format, bool size_known, std::uint64_t size,
                     const std::string& folder, const std::string& safe_name, std::string& path) {
    STGMEDIUM medium = {};
    const HRESULT got = data->GetData(&format, &medium);
    if (FAILED(got)) {
        report_drop_failure("%s: the source did not give its contents (0x%08lx)", safe_name.c_str(),
                            static_cast<unsigned long>(got));
        return false;
    }
    PendingFile file;
    if (!begin_pending_file(folder, file)) {
        ReleaseStgMedium(&medium);
        return false;
    }
    const bool copied = copy_medium(medium, size_known, size, file, safe_name.c_str());
    ReleaseStgMedium(&medium);
    if (!copied) {
        abandon_pending_file(file);
        return false;
    }
    return finish_pending_file(file, folder, safe_name, path);
}

std::string safe_name_in(const std::string& folder, const std::string& name) {
    return safe_file_name(name, name_room_in(folder), ansi_lead_byte);
}

void write_virtual_files(IDataObject* data, const std::string& folder, std::vector<std::string>& paths) {
    std::vector<Described> files;
    if (!read_descriptors(data, files)) {
        report_drop_failure("the dragged file list cannot be read");
        return;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Folders are not made; the files in them land in the folder itself.
        if (files[i].folder) continue;
        const std::string safe_name = safe_name_in(folder, files[i].name);
        std::string path;
        const FORMATETC contents =
            format_of(drop_formats().contents, TYMED_HGLOBAL | TYMED_ISTREAM, static_cast<LONG>(i));
        if (write_from_data(data, contents, files[i].size_known, files[i].size, folder, safe_name, path))
            paths.push_back(path);
    }
}

std::string picture_name(const char* extension) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return picture_file_name(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, extension);
}

void write_dib(IDataObject* data, CLIPFORMAT format, const std::string& folder, std::vector<std::string>& paths) {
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
    if (!begin_pending_file(folder, file)) return;
    std::string path;
    if (!write_pending_file(file, header, sizeof header) || !write_pending_file(file, dib.bytes, layout.dib_bytes)) {
        abandon_pending_file(file);
        return;
    }
    if (finish_pending_file(file, folder, picture_name(".bmp"), path)) paths.push_back(path);
}

BOOL post_file_list(HWND window, const std::vector<std::string>& paths, POINTL screen_point) {
    std::vector<const char*> list;
    for (const std::string& path : paths) list.push_back(path.c_str());
    POINT client = {screen_point.x, screen_point.y};
    ScreenToClient(window, &client);
    const std::size_t size = file_list_drop_block_size(list.data(), list.size());
    HGLOBAL block = drop_block_memory.alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (block == nullptr) return FALSE;
    unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(block));
    if (bytes == nullptr) {
        drop_block_memory.free(block);
        return FALSE;
    }
    fill_file_list_drop_block(bytes, list.data(), list.size(), client.x, client.y);
    GlobalUnlock(block);
    return post_drop_block(window, block);
}
}  // namespace

BOOL drop_data_as_files(IDataObject* data, DropSource source, HWND window, POINTL screen_point) {
    std::string folder;
    if (!prepare_drop_folder(folder)) return FALSE;
    std::vector<std::string> paths;
    std::string path;
    switch (source) {
    case DROP_VIRTUAL_FILES: write_virtual_files(data, folder, paths); break;
    case DROP_PNG:
        if (write_from_data(data, format_of(drop_formats().png, TYMED_HGLOBAL | TYMED_ISTREAM), false, 0, folder,
                            picture_name(".png"), path))
            paths.push_back(path);
        break;
    case DROP_DIB_V5: write_dib(data, CF_DIBV5, folder, paths); break;
    case DROP_DIB: write_dib(data, CF_DIB, folder, paths); break;
    default: return FALSE;
    }
    if (paths.empty()) return FALSE;
    // The files stay whatever becomes of the post, as a dropped text's file does.
    post_file_list(window, paths, screen_point);
    return TRUE;
}

BOOL on_data_dropped(IDataObject* data, DropSource source, DWORD, POINTL* point, void* context) {
    const BridgeState* state = static_cast<const BridgeState*>(context);
    if (state == nullptr || state->exedit_filter == nullptr) return FALSE;
    return drop_data_as_files(data, source, state->exedit_filter->hwnd, *point);
}
