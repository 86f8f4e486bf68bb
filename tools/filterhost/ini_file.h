// The host's configuration file: one section per filter name, key=value
// lines, written back whole, in place, on every save.
#pragma once

#include <map>
#include <mutex>
#include <string>

class IniFile {
public:
    using Sections = std::map<std::string, std::map<std::string, std::string>>;

    // Takes `path` as the configuration. An absent file in an existing folder
    // is an empty configuration, created on the first save; an existing one
    // (a symbolic link is followed) must be a regular file that reads as a
    // configuration this program writes and that can be written. False with
    // one line in `error` otherwise, and nothing is ever written to it.
    bool open(const std::string& path, std::string& error);
    const std::string& path() const { return path_; }

    bool lookup(const std::string& section, const std::string& key, std::string& value) const;
    // Stores and writes the file; false when the key or value cannot be
    // stored safely (line breaks, '=' or '[' in a key) or the write fails.
    bool store(const std::string& section, const std::string& key, const std::string& value);
    // One line about the first save that failed; empty while all succeeded.
    std::string save_error() const;

private:
    bool write_file();

    std::string path_;
    std::string save_error_;
    mutable std::mutex mutex_;
    Sections sections_;
};

// Reads `text` as a configuration this program writes: after an optional
// UTF-8 byte-order mark, lines ending in LF, CR LF or CR, each blank, a
// "[section]" or a "key=value" within a section, and no NUL byte. Returns 0,
// or the number (from 1) of the first line that is none of these.
int parse_ini_text(const std::string& text, IniFile::Sections& sections);
