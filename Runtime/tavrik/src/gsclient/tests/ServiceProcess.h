#pragma once
// A stand-in generic service started and stopped by a test, in the test's own
// runtime folder, with its test control pipe and a record of the command
// lines it received.
#include "NamedPipe.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace quon::gsclient::testing {

class ServiceProcess {
public:
    ServiceProcess();  // starts it and waits until it serves
    ~ServiceProcess();  // SIGTERM, then waits
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Sends one control line; returns the answer line ("ok ...").
    std::string control(const std::string& line);
    // The command lines received so far, and forgetting them.
    std::vector<std::string> recorded() const;
    void clearRecord();
    // Kills it at once (SIGKILL) and waits; the pipes go with it.
    void kill();
    // Waits for it to end by itself; its exit status, -1 on time-out.
    int waitExit(int timeoutMs);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    class ControlPipe : public templates::platform::NamedPipe {
    public:
        std::string answer;
        bool onLine(const std::string& line) override
        {
            answer = line;
            return false;
        }
    };
    pid_t pid_ = -1;
    std::string recordPath_;
    ControlPipe control_;
};

}  // namespace quon::gsclient::testing
