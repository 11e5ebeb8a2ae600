#pragma once
// The outside logging back-end "common-logging-quon" as this library holds
// it: loaded when LoaderLibraryInitSingleton is created, released when the
// library's use count drops to zero. Callers call from one thread at a time.
#include "GuardedSingleton.h"
#include "outside/logging_backend.h"

namespace quon::log {

struct BackEndEntries {
    QuonLogInitFn init = nullptr;
    QuonLogDeinitFn deinit = nullptr;
    QuonLogSetModeFn setMode = nullptr;
    QuonLogGetModeFn getMode = nullptr;
    QuonLogRegisterLogMsgCallbackFn registerCallback = nullptr;
};

bool backEndLoaded();
// The entries of the loaded back-end (each null when it lacks it); only
// meaningful while backEndLoaded().
const BackEndEntries& backEndEntries();

void loadLoggingBackEnd();
void unloadLoggingBackEnd();

class LoaderLibraryInitSingleton : public templates::patterns::GuardedSingleton<LoaderLibraryInitSingleton> {
public:
    void deinit() override { unloadLoggingBackEnd(); }
    void init() override { loadLoggingBackEnd(); }
};

}  // namespace quon::log
