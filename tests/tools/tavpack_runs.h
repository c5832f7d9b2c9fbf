// What the tests that run tavpack end to end share: the programs' folder, a file's bytes and a
// path as one shell word.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/test_support.h"

namespace vyx::test {

// Where the build puts the programs.
inline const std::string BIN = VYX_BIN_DIR;

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A path as one shell word.
inline std::string quoted(const std::filesystem::path& path) {
    std::string word = "'";
    word += path.string();
    word += '\'';
    return word;
}

}  // namespace vyx::test
