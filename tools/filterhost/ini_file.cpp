#include "tools/filterhost/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
// Opening a pipe must not wait for its other end: the type is checked after.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace {

bool storable_key(const std::string& key) {
    if (key.empty() || key[0] == '[' || key[0] == ';') return false;
    return key.find_first_of("=\r\n") == std::string::npos;
}

bool storable_value(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

bool storable_section(const std::string& section) { return section.find_first_of("]\r\n") == std::string::npos; }

std::string system_error() { return std::strerror(errno); }

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The folder a file of `path` would be created in.
std::string folder_of(const std::string& path) {
    std::size_t sep = path.size();
    while (sep > 0 && !is_separator(path[sep - 1])) --sep;
#ifdef _WIN32
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (sep == 0) return drive ? path.substr(0, 2) + "." : ".";
    if (sep == 1 || (drive && sep == 3)) return path.substr(0, sep);
#else
    if (sep == 0) return ".";
    if (sep == 1) return "/";
#endif
    return path.substr(0, sep - 1);
}

// An open file descriptor, held under a whole-file lock that hosts running
// side by side also take, so that none reads a file half written.
class LockedFile {
public:
    LockedFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_BINARY | O_NONBLOCK, 0666)) {}
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() {
        if (fd_ >= 0) close();
    }

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool is_regular() const {
        struct stat st {};
        return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    }

    bool lock(bool exclusive) {
#ifdef _WIN32
        OVERLAPPED at{};
        locked_ = LockFileEx(handle(), exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &at) != 0;
        if (!locked_) errno = EACCES;
#else
        int status;
        do status = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        while (status != 0 && errno == EINTR);
        locked_ = status == 0;
#endif
        return locked_;
    }

    // Unlocks and closes; false when the system reports a failed write.
    bool close() {
        if (locked_) {
#ifdef _WIN32
            OVERLAPPED at{};
            UnlockFileEx(handle(), 0, MAXDWORD, MAXDWORD, &at);
#else
            flock(fd_, LOCK_UN);
#endif
            locked_ = false;
        }
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
#ifdef _WIN32
    HANDLE handle() const { return reinterpret_cast<HANDLE>(_get_osfhandle(fd_)); }
#endif
    int fd_;
    bool locked_ = false;
};

bool read_all(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Writes bytes [from, to) of text at their offset in the file.
bool write_range(int fd, const std::string& text, std::size_t from, std::size_t to) {
    if (lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) return false;
    while (from < to) {
        const auto n = ::write(fd, text.data() + from, static_cast<unsigned>(to - from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file's contents with text such that a failed write keeps the
// old contents: the part beyond the old end, which may fail for want of
// space or a size limit, is written first and undone on failure; the rest
// only overwrites bytes the file already has.
bool replace_contents(int fd, const std::string& text) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const auto old_size = static_cast<std::size_t>(st.st_size);
    if (text.size() > old_size && !write_range(fd, text, old_size, text.size())) {
        const int write_errno = errno;
        if (ftruncate(fd, static_cast<off_t>(old_size)) == 0) errno = write_errno;
        return false;
    }
    if (!write_range(fd, text, 0, std::min(text.size(), old_size))) return false;
    return text.size() >= old_size || ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

}  // namespace

int parse_ini_text(const std::string& text, IniFile::Sections& sections) {
    std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string section;
    bool in_section = false;
    for (int number = 1; pos < text.size(); ++number) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (line.empty()) continue;
        if (line.find('\0') != std::string::npos) return number;
        if (line[0] == '[') {
            section = line.substr(1, line.size() - 2);
            if (line.size() < 2 || line.back() != ']' || !storable_section(section)) return number;
            in_section = true;
            continue;
        }
        const auto eq = line.find('=');
        if (!in_section || eq == std::string::npos || !storable_key(line.substr(0, eq))) return number;
        sections[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return 0;
}

bool IniFile::open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_.clear();
    save_error_.clear();
    sections_.clear();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "cannot read the ini file " + path + ": " + system_error();
            return false;
        }
        // Windows' device names (NUL, CON) open without being files.
        if (LockedFile(path, O_RDONLY).is_open()) {
            error = "cannot use " + path + " as the ini file: it is not a regular file";
            return false;
        }
        const std::string folder = folder_of(path);
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = "cannot create the ini file " + path + ": there is no folder " + folder;
            return false;
        }
        path_ = path;  // not there yet: created on the first save
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot use " + path + " as the ini file: it is " +
                (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file");
        return false;
    }
    std::string text;
    {
        LockedFile in(path, O_RDONLY);
        if (!in.is_open() || !in.is_regular() || !in.lock(false) || !read_all(in.fd(), text)) {
            error = "cannot read the ini file " + path + ": " + system_error();
            return false;
        }
    }
    if (const int line = parse_ini_text(text, sections_)) {
        sections_.clear();
        error = "cannot use " + path + " as the ini file: line " + std::to_string(line) +
                " is not a [section] or key=value line (the file is left as it is)";
        return false;
    }
    LockedFile out(path, O_WRONLY);
    if (!out.is_open()) {
        sections_.clear();
        error = "cannot write the ini file " + path + ": " + system_error();
        return false;
    }
    path_ = path;
    return true;
}

bool IniFile::lookup(const std::string& section, const std::string& key, std::string& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto s = sections_.find(section);
    if (s == sections_.end()) return false;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return false;
    value = k->second;
    return true;
}

bool IniFile::store(const std::string& section, const std::string& key, const std::string& value) {
    if (!storable_key(key) || !storable_value(value) || !storable_section(section)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    sections_[section][key] = value;
    return write_file();
}

std::string IniFile::save_error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return save_error_;
}

bool IniFile::write_file() {
    if (path_.empty()) return true;
    std::string text;
    for (const auto& [section, keys] : sections_) {
        text += '[' + section + "]\n";
        for (const auto& [key, value] : keys) text += key + '=' + value + '\n';
    }
    // In place, so that a link leads to the file it names and the file keeps
    // its owner and permissions; something other than a regular file that
    // appeared there after open is left alone.
    LockedFile out(path_, O_WRONLY | O_CREAT);
    std::string why;
    if (!out.is_open()) {
        why = system_error();
    } else if (!out.is_regular()) {
        why = "it is not a regular file";
    } else if (!out.lock(true) || !replace_contents(out.fd(), text) || !out.close()) {
        why = system_error();
    }
    if (why.empty()) return true;
    if (save_error_.empty()) save_error_ = "cannot save the settings to " + path_ + ": " + why;
    return false;
}
