#include "init/SyncApiAttach.h"

#include "HalCalls.h"
#include "Logging.h"
#include "MasterSlaveSyncZuApi.h"
#include "core/ApiThreadState.h"
#include "core/ZuControl.h"
#include "init/GrabberInit.h"
#include "init/OpeningSteps.h"
#include "params/ParameterHooks.h"
#include "params/ParameterLookup.h"
#include "params/RuntimeHandledIds.h"
#include "sharing/ParamJson.h"

#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <mutex>
#include <string>

namespace quon::runtime::init {

namespace {

constexpr int32_t FpgaBitstreamIdInformation = 1204;  // INFO_FPGA_BITSTREAM_ID

// A slave's associated memory; a look the board refused finds none (the set
// and reset answer their own codes).
dma_mem* associatedBuffer(QHalDevice* device, uint64_t ref, int32_t process)
{
    const templates::platform::HalResult<dma_mem*> memory =
        templates::hal::checked::QHalGetAssociatedBuffer(device, ref, process);
    return memory.ok() ? memory.value() : nullptr;
}

// The runtime calls the synchronisation objects make, taken from this
// library's exports; an export that is not there leaves its call empty (the
// objects answer "not implemented" for it).
ZuRuntimeCalls runtimeCalls()
{
    ZuRuntimeCalls calls;
    calls.getSystemInformation = &Zu_getSystemInformation;
    using Acquire = int32_t (*)(Zu_Struct_s*, uint32_t, int32_t, int32_t, dma_mem*);
    using Stop = int32_t (*)(Zu_Struct_s*, uint32_t, dma_mem*, int32_t);
    using Parameter = int32_t (*)(Zu_Struct_s*, int32_t, void*, uint32_t, int32_t);
    using FreeText = int32_t (*)(Zu_Struct_s*, int32_t, char*, uint32_t, int32_t);
    if (auto f = ownExport<Acquire>("Zu_AcquireEx"))
        calls.acquire = f;
    if (auto f = ownExport<Stop>("Zu_stopAcquireEx"))
        calls.stopAcquire = f;
    if (auto f = ownExport<Parameter>("Zu_getParameterWithType"))
        calls.getParameterWithType = f;
    if (auto f = ownExport<Parameter>("Zu_setParameterWithType"))
        calls.setParameterWithType = f;
    if (auto f = ownExport<FreeText>("Zu_freeParameterStringWithType"))
        calls.freeParameterStringWithType = f;
    calls.parameterType = &parameterValueType;
    calls.masterReached = &noteMasterCall;
    calls.textBufferSize = [](Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex) -> size_t {
        const ParameterInfoNode* node = findParameterNode(handle, id, dmaIndex);
        if (!node || node->kind != ParameterInfoKind_String || node->value.string.maxLength <= 0)
            return 0;
        return size_t(node->value.string.maxLength) + 1;
    };
    // The master serves what it can describe or answers itself.
    calls.isKnownParameter = [](Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex) {
        return isRuntimeHandledRead(id) || isRuntimeHandledWrite(id) ||
               findParameterNode(handle, id, dmaIndex) != nullptr;
    };
    // A slave's memory that the master serves is one the master's exports
    // accept, from its association to its end (or its device's).
    calls.setAssociatedBuffer = [](QHalDevice* device, uint64_t ref, int32_t process, size_t size, int32_t div) {
        dma_mem* before = associatedBuffer(device, ref, process);
        const int32_t code = QHalSetAssociatedBuffer(device, ref, process, size, div);
        dma_mem* now = code == 0 ? associatedBuffer(device, ref, process) : nullptr;
        if (before && now != before) {
            memoryRegistry().retire(before);
            ZuControl::forgetMemoryEverywhere(before);
        }
        if (now)
            memoryRegistry().add(now, device);
        return code;
    };
    calls.resetAssociatedBuffer = [](QHalDevice* device, uint64_t ref, int32_t process) {
        dma_mem* memory = associatedBuffer(device, ref, process);
        const int32_t code = QHalResetAssociatedBuffer(device, ref, process);
        if (code == 0 && memory) {
            memoryRegistry().retire(memory);
            ZuControl::forgetMemoryEverywhere(memory);
        }
        return code;
    };
    calls.getAssociatedBuffer = [](QHalDevice* device, uint64_t ref, int32_t process) {
        return associatedBuffer(device, ref, process);
    };
    return calls;
}

// The parameter functions' view of a slave handle's client. The lookup hands
// out one forwarder per thread, bound to the handle just asked about: the
// parameter exports use it at once and keep it no longer.
class SlaveParameterForwarder final : public SlaveParameterApi {
public:
    void bind(MasterSlaveSyncZuApiClient* client) { client_ = client; }
    int32_t getParam(int32_t id, void* value, int32_t type, uint32_t dmaIndex) override
    {
        return client_->getParam(id, value, type, dmaIndex);
    }
    int32_t setParam(int32_t id, const void* value, int32_t type, uint32_t dmaIndex) override
    {
        return client_->setParam(id, const_cast<void*>(value), type, dmaIndex);
    }
    int32_t getParameter(int32_t id, void* value, uint32_t dmaIndex) override
    {
        return client_->getParameter(id, value, dmaIndex);
    }
    int32_t setParameter(int32_t id, const void* value, uint32_t dmaIndex) override
    {
        return client_->setParameter(id, const_cast<void*>(value), dmaIndex);
    }
    int32_t freeParameterString(char* text, int32_t type) override { return sharing::freeSlaveParameterString(text, type); }

private:
    MasterSlaveSyncZuApiClient* client_ = nullptr;
};

SlaveParameterApi* slaveParameterForwarder(const Zu_Struct_s* handle)
{
    MasterSlaveSyncZuApiClient* client = slaveApiOf(handle);
    if (!client)
        return nullptr;
    thread_local SlaveParameterForwarder forwarder;
    forwarder.bind(client);
    return &forwarder;
}

// A design id as boards report it: a bounded text of letters, digits,
// braces and dashes. Anything else from a peer is not written to the board.
bool plausibleDesignId(const std::string& id)
{
    if (id.empty() || id.size() > 63)
        return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '{' && c != '}' && c != '-')
            return false;
    return true;
}

void writeRecord(int level, const hap::TraceContext& context, const std::string& text)
{
    hap::writeStepRecord(level, context, text);
}

// A slave runs the design its master runs: the board learns the master's id.
void takeDesignIdFromMaster(Zu_Struct_s& record, const hap::TraceContext& context)
{
    std::string id;
    const uint32_t masterFailures = apiThreadState().masterFailures;
    if (querySystemInformationText(&record, FpgaBitstreamIdInformation, 0, id) != 0) {
        const ApiThreadState& state = apiThreadState();
        writeRecord(tools::logging::LevelError, context,
                    std::string("Failed to get applet id from master") +
                        (state.masterFailures != masterFailures ? std::string(": ") + state.masterFailure : ""));
        return;
    }
    if (!plausibleDesignId(id) || QHalSetBoardParamString(record.device, QHAL_INFO_APPLET_UUID, id.c_str()) != 0) {
        writeRecord(tools::logging::LevelError, context, "Failed to set applet id from master: " + id);
        return;
    }
    writeRecord(tools::logging::LevelInfo, context, "Set applet id from master: " + id);
}

}  // namespace

void attachSyncApi(ZuControl& control, uint32_t flags, const hap::TraceContext& traceContext)
{
    Zu_Struct_s& record = control.handle;
    static std::once_flag lookupInstalled;
    std::call_once(lookupInstalled, [] { installSlaveParameterLookup(&slaveParameterForwarder); });
    try {
        std::unique_ptr<MasterSlaveSyncZuApiBase> object = createApiSyncObject(&record, flags, runtimeCalls());
        if (!object)
            return;
        record.syncApi = object.release();
        control.destroySyncApi = &destroyApiSyncObject;
    } catch (const SyncEndpointError& e) {
        // The endpoint is set up while the object is made, so its failure is
        // told here, at the opening, naming the path or port and the error.
        writeRecord(tools::logging::LevelWarning, traceContext,
                    std::string("Failed to create master/slave API sync object: ") + e.what() + " (" + e.where() +
                        ")");
        return;
    } catch (const std::exception& e) {
        writeRecord(tools::logging::LevelWarning, traceContext,
                    std::string("Failed to create master/slave API sync object: ") + e.what());
        return;
    } catch (...) {
        writeRecord(tools::logging::LevelWarning, traceContext,
                    "Failed to create master/slave API sync object: unknown exception");
        return;
    }
    if ((flags & (SlaveFlag | ClientFlag)) == (SlaveFlag | ClientFlag))
        takeDesignIdFromMaster(record, traceContext);
}

int32_t querySystemInformationText(Zu_Struct_s* record, int32_t informationId, int32_t kind, std::string& text)
{
    std::vector<char> buffer;
    uint32_t size = 0;
    try {
        buffer.assign(text.begin(), text.end());
        buffer.push_back('\0');
    } catch (const std::bad_alloc&) {
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    }
    const bool offered = !text.empty();
    if (offered)
        size = static_cast<uint32_t>(buffer.size());
    int32_t result =
        Zu_getSystemInformation(record, informationId, kind, -1, offered ? buffer.data() : nullptr, &size);
    if (result != 0)
        return result;
    if (offered && size <= buffer.size()) {
        text = buffer.data();
        return 0;
    }
    try {
        buffer.assign(static_cast<size_t>(size) + 1, '\0');  // one more: always terminated
    } catch (const std::bad_alloc&) {
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    }
    result = Zu_getSystemInformation(record, informationId, kind, -1, buffer.data(), &size);
    if (result != 0)
        return result;
    text = buffer.data();
    return 0;
}

}  // namespace quon::runtime::init
