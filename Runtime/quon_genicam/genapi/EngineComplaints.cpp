#include "EngineComplaints.h"

#include <glib.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace GenApi::engine {

namespace {

thread_local EngineComplaints* current = nullptr;
// GLib does not hand out the user data of the handler it had: the default
// handler needs none.
std::atomic<GLogFunc> previousHandler{nullptr};

void intercept(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (current && (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) {
        current->Collect(message ? message : "GLib complaint");
        return;
    }
    const GLogFunc previous = previousHandler.load();
    (previous ? previous : g_log_default_handler)(domain, level, message, nullptr);
}

}  // namespace

EngineComplaints::EngineComplaints() : outer_(current)
{
    // GLib's default handler sees every domain without a handler of its own
    // (the engine's and GLib's); the one it had keeps what is not ours.
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = g_log_set_default_handler(intercept, nullptr); });
    current = this;
}

EngineComplaints::~EngineComplaints()
{
    current = outer_;
}

bool EngineComplaints::Quiet()
{
    return !current || current->first_.empty();
}

void EngineComplaints::Collect(const char* message)
{
    // The engine's messages quote names, which a description makes as long as it likes.
    constexpr size_t kLongest = 240;
    if (first_.empty())
        first_.assign(message, strnlen(message, kLongest));
}

}  // namespace GenApi::engine
