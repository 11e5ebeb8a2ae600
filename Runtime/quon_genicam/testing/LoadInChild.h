#pragma once
// Loads a description and connects a memory camera in a child process of its
// own: its CPU time and its peak memory are the load's alone.
#include "CameraMemory.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "NodeOperations.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace quon::genicam::testing {

inline long ResidentMegabytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

struct LoadOutcome {
    bool loaded = false;
    double seconds = 0;
    long megabytes = 0;  // the peak's growth over what the child held before
    char refusal[200] = {};
};

// Loads and connects in a child process: its peak memory is its own.
inline LoadOutcome LoadInChild(const std::function<std::string()>& make)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        LoadOutcome outcome;
        {
            const std::string xml = make();
            const long before = ResidentMegabytes();
            const double start = ThreadCpuSeconds();
            try {
                GenApi::CNodeMapRef map;
                map._LoadXMLFromString(GenICam::gcstring(xml.c_str()));
                CameraMemory memory(0x10000);
                MemoryPort camera(memory);
                outcome.loaded = map._Connect(&camera, "Device");
            } catch (const GenICam::GenericException& e) {
                std::snprintf(outcome.refusal, sizeof outcome.refusal, "%s", e.GetDescription());
            } catch (const std::exception& e) {
                std::snprintf(outcome.refusal, sizeof outcome.refusal, "not a GenICam exception: %s", e.what());
            }
            outcome.seconds = ThreadCpuSeconds() - start;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            outcome.megabytes = usage.ru_maxrss / 1024 - before;
        }
        const bool written = write(pipeEnds[1], &outcome, sizeof outcome) == sizeof outcome;
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    LoadOutcome outcome;
    const bool read = ::read(pipeEnds[0], &outcome, sizeof outcome) == sizeof outcome;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::snprintf(outcome.refusal, sizeof outcome.refusal, "the child ended without an answer (status %d)", status);
    return outcome;
}

}  // namespace quon::genicam::testing
