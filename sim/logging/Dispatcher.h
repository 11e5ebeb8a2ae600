#pragma once
// The dispatcher's state: logger names with their handles and thresholds, the
// registered clients (one logging registry per library), the output and the
// record listener. One per process, never destroyed, so that records written
// while the process exits still find it. Thread-safe.
#include "LogRules.h"
#include "outside/logging_dispatcher.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quon::sim::logging {

class Dispatcher {
public:
    static Dispatcher& instance();

    int32_t registerClient(void* client, LoggingDetachCallback onDetach, LoggingSetLevelCallback onSetLevel);
    void unregisterClient(void* client);
    void detachAll();
    int32_t clientCount();

    void getLogger(const char* name, uint32_t* handle, int32_t* threshold);
    void log(uint32_t handle, int32_t level, const char* text);

    // Rules put in front of the current ones; a rule with the same pattern as
    // an older one replaces it. Every client hears of each changed threshold.
    void applyRules(const std::vector<LevelRule>& rules);
    void clearRules();
    int32_t thresholdOf(const char* name);

    int32_t setOutput(int32_t mode, const char* path);
    int32_t output();
    void setListener(LoggingRecordListener listener, void* context);

    struct Captured {
        uint32_t handle;
        int32_t level;
        std::string loggerName;
        std::string text;
    };
    void startCapture();
    void stopCapture();
    size_t capturedCount();
    bool capturedAt(size_t index, Captured& out);

private:
    Dispatcher();
    struct Client {
        void* id;
        LoggingDetachCallback onDetach;
        LoggingSetLevelCallback onSetLevel;
    };
    struct Entry {
        Entry(std::string n, int32_t t) : name(std::move(n)), threshold(t) {}
        const std::string name;
        std::atomic<int32_t> threshold;
    };
    using Changes = std::vector<std::pair<uint32_t, int32_t>>;
    Changes recomputeThresholds();  // under namesMutex_ (exclusive)
    void tellClients(const Changes& changes);
    void write(const std::string& line);

    // Serialises rule changes, so that clients hear them in the order made.
    std::mutex rulesChangeMutex_;

    std::shared_mutex namesMutex_;
    std::vector<LevelRule> rules_;
    std::unordered_map<std::string, uint32_t> handles_;
    std::deque<Entry> entries_;  // handle h is entries_[h - 1]; addresses stay

    // Held while a callback runs, so that unregister waits for it.
    std::mutex clientsMutex_;
    std::vector<Client> clients_;

    std::mutex outputMutex_;
    int32_t mode_ = LOGGING_OUTPUT_STDERR;
    int fd_ = 2;

    std::shared_mutex listenerMutex_;
    LoggingRecordListener listener_ = nullptr;
    void* listenerContext_ = nullptr;

    std::atomic<bool> capturing_{false};
    std::mutex captureMutex_;
    std::vector<Captured> captured_;
};

}  // namespace quon::sim::logging
