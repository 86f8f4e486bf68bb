// The host's configuration file: one section per filter name, key=value
// lines, written back whole on every save.
#pragma once

#include <map>
#include <mutex>
#include <string>

class IniFile {
public:
    // Reads the file if it exists; a missing file is an empty configuration.
    // False with one line in `error` when it exists but cannot be read.
    bool open(const std::string& path, std::string& error);
    const std::string& path() const { return path_; }

    bool lookup(const std::string& section, const std::string& key, std::string& value) const;
    // Stores and writes the file; false when the key or value cannot be
    // stored safely (line breaks, '=' or '[' in a key) or the write fails.
    bool store(const std::string& section, const std::string& key, const std::string& value);

private:
    bool write_file() const;

    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> sections_;
};
