#include "tools/filterhost/ini_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

bool storable_key(const std::string& key) {
    if (key.empty() || key[0] == '[' || key[0] == ';') return false;
    return key.find_first_of("=\r\n") == std::string::npos;
}

bool storable_value(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

}  // namespace

bool IniFile::open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    sections_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::ifstream probe(path);
        if (probe.good()) {
            error = "cannot read the ini file " + path;
            return false;
        }
        return true;  // not there yet: written on the first save
    }
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.rfind(']');
            section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;  // not a setting: ignored
        sections_[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (in.bad()) {
        error = "cannot read the ini file " + path;
        return false;
    }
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
    if (!storable_key(key) || !storable_value(value) || !storable_value(section) ||
        section.find(']') != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    sections_[section][key] = value;
    return write_file();
}

bool IniFile::write_file() const {
    if (path_.empty()) return true;
    std::ostringstream text;
    for (const auto& [section, keys] : sections_) {
        text << '[' << section << "]\n";
        for (const auto& [key, value] : keys) text << key << '=' << value << '\n';
    }
    // Written beside under a name of this process and renamed over, so that a
    // failed write leaves the old file and hosts running side by side (tests)
    // never read half a file.
    const std::string temp = path_ + "." + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text.str();
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
#ifdef _WIN32
    // MoveFileEx replaces in one step where rename would refuse.
    const bool moved = MoveFileExA(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool moved = std::rename(temp.c_str(), path_.c_str()) == 0;
#endif
    if (!moved) std::remove(temp.c_str());
    return moved;
}
