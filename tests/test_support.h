// Helpers shared by the test programs: a temporary folder per test, and running a command.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vyx::test {

// A fixture whose `dir` is a fresh folder for the running test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("vyx_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!std::getenv("VYX_KEEP_TEST_DIRS")) std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
};

struct RunResult {
    int status;          // exit status, -1 when the command did not exit normally
    std::string output;  // standard output and standard error
};

// Runs a shell command with no standard input.
inline RunResult run(const std::string& command) {
    RunResult r{-1, ""};
    std::FILE* p = popen(("( " + command + " ) 2>&1 </dev/null").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace vyx::test
