// The names in a folder, for the subdrop checks of filterhost and its tests.
#pragma once

#include <string>
#include <vector>

// The entries of `dir` but "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string& dir);
