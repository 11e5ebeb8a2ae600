// Runs an installed example program (grab, camera) as a user runs it: in a
// work folder, with the runtime folder given, without logging (or with the
// QUON_LOG rules given) and on the installation's boards; its standard
// output and error are kept. The program ends with the test that started it.
#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quon::examples {

struct ExampleRun {
    int status = -1;  // exit code, or 128 + signal
    std::string errors;
    std::string output;
};

inline pid_t startExample(const std::string& name, const std::filesystem::path& runtime,
                          const std::filesystem::path& work, const std::vector<std::string>& args,
                          const char* log = nullptr)
{
    const std::filesystem::path program = quon::testing::sdkDir() / "bin" / name;
    const pid_t test = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    quon::testing::endWithParent(test);  // a grab of a million frames ends with a stopped test
    ::setenv("QUON_RUNTIME_DIR", runtime.c_str(), 1);
    if (log)
        ::setenv("QUON_LOG", log, 1);
    else
        ::unsetenv("QUON_LOG");
    ::unsetenv("QUON_LOG_FILE");
    ::unsetenv("QUON_SIM_CONFIG");
    if (::chdir(work.c_str()) != 0)
        ::_exit(120);
    const std::string errors = (work / "stderr.txt").string();
    const std::string output = (work / "stdout.txt").string();
    if (!std::freopen(errors.c_str(), "w", stderr) || !std::freopen(output.c_str(), "w", stdout))
        ::_exit(121);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(122);
}

inline int waitFor(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ExampleRun runExample(const std::string& name, const std::filesystem::path& runtime,
                             const std::filesystem::path& work, const std::vector<std::string>& args,
                             const char* log = nullptr)
{
    ExampleRun run;
    run.status = waitFor(startExample(name, runtime, work, args, log));
    const auto read = [&](const char* file) {
        std::ifstream in(work / file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    run.errors = read("stderr.txt");
    run.output = read("stdout.txt");
    return run;
}

}  // namespace quon::examples
