#include "EngineDevice.h"

#include "CallBudget.h"
#include "RegisterCache.h"

#include <arv.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <string>

namespace GenApi::engine {

namespace {

struct PortDevice {
    ArvDevice parent;
    IPort* port;
    RegisterCache* cache;
    std::exception_ptr* portException;
    PortWriteLog* writeLog;  // the port's, when it keeps one
    uint64_t writeLogCursor;  // what of it the cache has taken into account
};

struct PortDeviceClass {
    ArvDeviceClass parent_class;
};

GType portDeviceType();

// Every device these functions see is one of ours: the engine calls back
// only with the device it was given, and the node map passes no other. A
// plain cast: the checked one costs a type lookup on each of the several
// calls per feature access.
PortDevice* asPortDevice(ArvDevice* device)
{
    return reinterpret_cast<PortDevice*>(device);
}

// Runs one transfer on the port. No C++ exception may cross the engine's C
// frames: a throwing port becomes a GError, and the exception is kept for
// the node map to rethrow once the engine has returned.
template <class Transfer>
gboolean transfer(ArvDevice* device, GError** error, Transfer&& move)
{
    PortDevice* self = asPortDevice(device);
    if (!self->port) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_NOT_CONNECTED, "node map not connected to a port");
        return FALSE;
    }
    try {
        move(self->port);
        return TRUE;
    } catch (const GenICam::GenericException& e) {
        *self->portException = std::current_exception();
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_TRANSFER_ERROR, "%s", e.GetDescription());
    } catch (const std::exception& e) {
        *self->portException = std::current_exception();
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_TRANSFER_ERROR, "%s", e.what());
    } catch (...) {
        *self->portException = std::current_exception();
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_TRANSFER_ERROR, "port failed");
    }
    return FALSE;
}

// Each transfer, from the cache or the port, is charged to the call's budget
// by its length: a unit, and one more for each kBytesPerUnit bytes (the
// engine copies a register's bytes a few times over, each copy into fresh
// memory, and a port moves them in packets; a unit's worth of bytes takes
// about the time of a node read: a read of 16 MiB took 0.4 s of CPU).
// Past the budget the transfer fails as the port would, and the engine stops
// the call.
constexpr uint64_t kBytesPerUnit = 64;

bool overBudget(ArvDevice* device, guint32 size, GError** error)
{
    if (CallBudget::Charge(1 + size / kBytesPerUnit))
        return false;
    const std::string why = CallBudget::Overrun();
    *asPortDevice(device)->portException = std::make_exception_ptr(GenICam::RuntimeException(why));
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_TRANSFER_ERROR, "%s", why.c_str());
    return true;
}

gboolean readMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    if (overBudget(device, size, error))
        return FALSE;
    RegisterCache* cache = asPortDevice(device)->cache;
    if (cache && asPortDevice(device)->port && cache->Read(address, size, buffer))
        return TRUE;
    const gboolean done = transfer(device, error, [&](IPort* port) {
        port->Read(buffer, static_cast<int64_t>(address), static_cast<int64_t>(size));
    });
    if (done && cache)
        cache->Store(address, size, buffer);
    return done;
}

// Forgets what the writes in the port's log may have changed.
void forget(RegisterCache& cache, const std::vector<PortWriteLog::Write>& writes)
{
    for (const PortWriteLog::Write& write : writes) {
        // A step of the cache's work, counted with the call's transfers.
        CallBudget::Charge(1);
        if (write.everything) {
            cache.Clear();
            return;
        }
        cache.Forget(write.address, write.length);
    }
}

gboolean writeMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    PortDevice* self = asPortDevice(device);
    CatchUpWithPort(device);
    if (overBudget(device, size, error))
        return FALSE;
    const gboolean done = transfer(device, error, [&](IPort* port) {
        port->Write(buffer, static_cast<int64_t>(address), static_cast<int64_t>(size));
    });
    if (RegisterCache* cache = self->cache) {
        // A failed write may have reached the camera in part.
        if (done)
            cache->Written(address, size, buffer);
        else
            cache->Forget(address, size);
        // The port logged this write too. Anything else logged meanwhile
        // came from another thread and may have landed after it: then
        // nothing of what the writes touched is kept.
        if (self->writeLog) {
            const auto writes = self->writeLog->Since(self->writeLogCursor);
            const PortWriteLog::Write own{address, size, false};
            if (!(writes.size() == 1 && writes.front() == own))
                forget(*cache, writes);
        }
    }
    return done;
}

// 32-bit registers as the engine asks for them outside register nodes:
// little-endian in the camera's memory, like the link standards' bootstrap
// registers after the link layer has converted them.
gboolean readRegister(ArvDevice* device, guint64 address, guint32* value, GError** error)
{
    guint32 raw = 0;
    if (!readMemory(device, address, sizeof raw, &raw, error))
        return FALSE;
    *value = GUINT32_FROM_LE(raw);
    return TRUE;
}

gboolean writeRegister(ArvDevice* device, guint64 address, guint32 value, GError** error)
{
    guint32 raw = GUINT32_TO_LE(value);
    return writeMemory(device, address, sizeof raw, &raw, error);
}

ArvStream* createStream(ArvDevice*, ArvStreamCallback, void*, GDestroyNotify, GError** error)
{
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_NO_STREAM_CHANNEL, "no stream channel");
    return nullptr;
}

void finalize(GObject* object)
{
    PortDevice* self = reinterpret_cast<PortDevice*>(object);
    delete self->portException;
    GObjectClass* parent = G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)));
    parent->finalize(object);
}

void classInit(gpointer klass, gpointer)
{
    ArvDeviceClass* device = ARV_DEVICE_CLASS(klass);
    device->read_memory = readMemory;
    device->write_memory = writeMemory;
    device->read_register = readRegister;
    device->write_register = writeRegister;
    device->create_stream = createStream;
    G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instanceInit(GTypeInstance* instance, gpointer)
{
    PortDevice* self = reinterpret_cast<PortDevice*>(instance);
    self->port = nullptr;
    self->cache = nullptr;
    self->portException = new std::exception_ptr();
    self->writeLog = nullptr;
    self->writeLogCursor = 0;
}

GType portDeviceType()
{
    static GType type = [] {
        // The name carries this module's address: a process may hold two
        // copies of this code (a test program and the loaded library), and
        // type names are process-wide.
        char name[64];
        std::snprintf(name, sizeof name, "QuonPortDevice%p", reinterpret_cast<void*>(&portDeviceType));
        for (char* c = name; *c; ++c)
            if (!g_ascii_isalnum(*c))
                *c = '_';
        return g_type_register_static_simple(ARV_TYPE_DEVICE, g_intern_string(name), sizeof(PortDeviceClass),
                                             classInit, sizeof(PortDevice), instanceInit, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

ArvDevice* NewPortDevice()
{
    return ARV_DEVICE(g_object_new(portDeviceType(), nullptr));
}

void SetPort(ArvDevice* device, IPort* port)
{
    PortDevice* self = asPortDevice(device);
    self->port = port;
    self->writeLog = port ? port->GetWriteLog() : nullptr;
    self->writeLogCursor = self->writeLog ? self->writeLog->End() : 0;
    if (self->cache)
        self->cache->Clear();
}

void CatchUpWithPort(ArvDevice* device)
{
    PortDevice* self = asPortDevice(device);
    if (!self->writeLog)
        return;
    const auto writes = self->writeLog->Since(self->writeLogCursor);
    if (self->cache)
        forget(*self->cache, writes);
}

void SetCache(ArvDevice* device, RegisterCache* cache)
{
    asPortDevice(device)->cache = cache;
}

IPort* GetPort(ArvDevice* device)
{
    return asPortDevice(device)->port;
}

std::exception_ptr TakePortException(ArvDevice* device)
{
    std::exception_ptr taken;
    std::swap(taken, *asPortDevice(device)->portException);
    return taken;
}

}  // namespace GenApi::engine
