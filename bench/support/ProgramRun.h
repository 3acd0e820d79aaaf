#pragma once

// A program run to its end with its standard output discarded, timed as every
// benchmark times the programs it compares: wall time from the fork to the end,
// the program's processor time and peak memory.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ketra::bench {

struct ProgramRun {
    double seconds = 0; // wall
    double cpu = 0; // user + system
    long peakKiB = 0;
    int status = -1; // the exit status; -1 when the program did not exit
};

inline double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `args` starts with the program, looked up in PATH; it runs in `directory`
// (none: this one's).
inline ProgramRun RunProgram(std::vector<std::string> args, const std::string& directory = {})
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(126);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(125);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    ProgramRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = CpuSeconds(usage);
    r.peakKiB = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace ketra::bench
