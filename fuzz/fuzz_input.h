// Helpers shared by the fuzz targets: a command line split from the input, and the input as a
// file that the code under test opens by its name.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyx::fuzz {

// The input split on NUL bytes, every piece one argument (empty ones too); no input, no argument.
inline std::vector<std::string> splitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    if (size == 0) return args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    args.push_back(current);
    return args;
}

// argv for a copy of `args` behind the program's name, with the null pointer after the last one.
class Argv {
public:
    Argv(const char* program, std::vector<std::string> args) : args_(std::move(args)) {
        pointers_.push_back(program);
        for (const auto& a : args_) pointers_.push_back(a.c_str());
        pointers_.push_back(nullptr);
    }
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;
    int argc() const { return int(pointers_.size()) - 1; }
    const char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<const char*> pointers_;
};

// A parser of argc and argv run on arguments split from the input (behind `program`).
template <typename Parser>
auto parseSplitArguments(const char* program, const uint8_t* data, size_t size, Parser parse) {
    const Argv argv(program, splitArguments(data, size));
    return parse(argv.argc(), argv.argv());
}

// What a target holds to: the fuzzer stops with a crash when it does not hold.
inline void require(bool holds) {
    if (!holds) __builtin_trap();
}

// A memory file created once per process; each input replaces its content. Its name,
// /proc/self/fd/N, opens it as a regular file.
class InputFile {
public:
    InputFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) __builtin_trap();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) __builtin_trap();
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) __builtin_trap();
            done += size_t(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace vyx::fuzz
