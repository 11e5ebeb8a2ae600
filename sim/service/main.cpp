// quon-generic-service [--foreground] [--test-control] [--record <file>]
// The stand-in for the installation's generic service: serves the simulated
// boards' resource tree and the command set over the service's named pipes
// until SIGTERM (or the command "shutdown").
#include "BoardConfig.h"
#include "ServiceServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace quon::sim::service;

int main(int argc, char** argv)
{
    bool foreground = false;
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--foreground") == 0) {
            foreground = true;
        } else if (std::strcmp(argv[i], "--test-control") == 0) {
            options.testControl = true;
        } else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            options.recordFile = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--foreground] [--test-control] [--record <file>]\n", argv[0]);
            return 2;
        }
    }
    // Said where the user still sees it, before the service detaches.
    quon::sim::reportSimConfigProblem();
    if (!foreground) {
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            // The shell no longer knows the detached process: say how to end it.
            std::printf("quon-generic-service: serving in the background as process %d; stop it with kill %d\n",
                        static_cast<int>(child), static_cast<int>(child));
            return 0;
        }
        setsid();
        // Let go of the caller's input and output (`pid=$(quon-generic-service)` ends); errors still go
        // to standard error.
        if (const int null = open("/dev/null", O_RDWR); null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (null > STDERR_FILENO)
                close(null);
        }
    }
    // Every thread inherits the mask; only sigwait below takes the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        Server server(ServiceModel(simulatedBoards()), options);
        if (!server.start()) {
            std::fprintf(stderr, "quon-generic-service: cannot serve the pipes\n");
            status = 1;
        } else {
            int received = 0;
            sigwait(&signals, &received);
        }
        server.stop();
    }
    return status;
}
