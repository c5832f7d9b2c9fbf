// The tools' argument parsers called as their programs call them, on a list of arguments.
#pragma once

#include <string>
#include <vector>

namespace vyx::test {

// argv for a parser: the program's name, the arguments, then the null pointer after the last one.
inline std::vector<const char*> argvOf(const char* program, const std::vector<const char*>& args) {
    std::vector<const char*> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return argv;
}

// A parser of (argc, argv) run on `args` behind `program`.
template <typename Parser>
auto parseArguments(const char* program, const std::vector<const char*>& args, Parser parse) {
    const std::vector<const char*> argv = argvOf(program, args);
    return parse(int(argv.size()) - 1, argv.data());
}

// The first argument, to name a case in a failure.
inline std::string caseName(const std::vector<const char*>& args) {
    return args.empty() ? "(none)" : args[0];
}

}  // namespace vyx::test
