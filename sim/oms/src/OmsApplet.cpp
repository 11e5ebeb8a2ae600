/*
 * Carries out acquisition, parameter access, event lookup and identity for one simulated design by
 * turning calls into quon_hal and modrun requests. Most operations check the DMA index or the
 * arguments first, ask the library next, and send a negative result through fail(), which keeps it
 * for lastError() and returns it. Parameter ids form two groups: the design's own, which are
 * OMS_ID_DESIGN_BASE plus the design's index, and a small fixed table answered from the applet's
 * state. The started_ flags link acquire(), stop(), the DMA status parameter and the destructor.
 * Strings lent to callers stay registered under mutex_ until they are given back.
 */
#include "HalCalls.h"
#include "OmsApplet.h"

#include "quon_sim_modrun.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quon::sim::oms {

namespace {

// Codes of the runtime's error table.
constexpr int32_t InvalidHandle = -6;
constexpr int32_t InvalidDmaIndex = -61;
constexpr int32_t NotInitialized = -2001;
constexpr int32_t InvalidParameter = -2070;
constexpr int32_t InvalidType = -2078;

// Types 1 to 6 are also the values that nativeType() takes from the design's parameter info.
// TypeTextPointer exists only on the caller's side: a read with it allocates a string, which has
// to come back through freeString().
constexpr int32_t TypeInt32 = 1, TypeUInt32 = 2, TypeInt64 = 3, TypeUInt64 = 4, TypeDouble = 5, TypeText = 6,
                  TypeTextPointer = 22;

// A parameter that the applet answers itself instead of the design's store. A new entry needs a
// case in getFixed(), and a second writable one needs its own branch in setParameter(), which
// stores every accepted write as the timeout.
struct FixedParameter {
    int32_t id;
    const char* name;
    bool writable;
};
constexpr FixedParameter fixedParameters[] = {
    {OMS_ID_TIMEOUT, "ZU_TIMEOUT", true},       {OMS_ID_NR_OF_DMAS, "ZU_NR_OF_DMAS", false},
    {OMS_ID_NR_OF_CAMS, "ZU_NR_OF_CAMS", false}, {OMS_ID_DMA_PORT, "ZU_DMA_PORT", false},
    {OMS_ID_CAM_PORT, "ZU_CAM_PORT", false},     {OMS_ID_DMA_STATUS, "ZU_DMASTATUS", false},
};
constexpr int32_t fixedCount = static_cast<int32_t>(sizeof(fixedParameters) / sizeof(fixedParameters[0]));

// Null tells the callers that the id is not in the fixed table, and they then treat it as a design
// parameter.
const FixedParameter* fixedParameter(int32_t id)
{
    for (const FixedParameter& p : fixedParameters)
        if (p.id == id)
            return &p;
    return nullptr;
}

// A non-negative value in the caller's numeric type.
int32_t storeNumber(uint64_t number, void* value, int32_t type)
{
    // The caller's pointer carries no type, so memcpy writes exactly the bytes of the named type
    // and assumes nothing about alignment.
    switch (type) {
    case TypeInt32: {
        const int32_t v = static_cast<int32_t>(number);
        std::memcpy(value, &v, sizeof v);
        return 0;
    }
    case TypeUInt32: {
        const uint32_t v = static_cast<uint32_t>(number);
        std::memcpy(value, &v, sizeof v);
        return 0;
    }
    // One copy serves both types because a value below 2^63 has the same bits signed and unsigned.
    case TypeInt64:
    case TypeUInt64:
        std::memcpy(value, &number, sizeof number);
        return 0;
    case TypeDouble: {
        const double v = static_cast<double>(number);
        std::memcpy(value, &v, sizeof v);
        return 0;
    }
    default:
        return InvalidType;
    }
}

// A number given in the caller's type; false for types without one or a
// negative value.
bool loadNumber(const void* value, int32_t type, uint64_t& number)
{
    switch (type) {
    case TypeInt32: {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        // A negative input turns into a huge number here (-1 becomes 2^64 - 1), so number counts
        // only when the function returns true.
        number = static_cast<uint64_t>(v);
        return v >= 0;
    }
    case TypeUInt32: {
        uint32_t v;
        std::memcpy(&v, value, sizeof v);
        number = v;
        return true;
    }
    case TypeInt64:
    case TypeUInt64: {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        number = static_cast<uint64_t>(v);
        // The bits were read as signed for both types: with all bits set, Int64 is -1 and refused,
        // while UInt64 is 2^64 - 1 and accepted.
        return type == TypeUInt64 || v >= 0;
    }
    default:
        return false;
    }
}

}  // namespace

// Gives null for a null handle and also for one whose grabber was freed, since Zu_FreeGrabber
// clears the field; the entry points rely on this one test.
OmsApplet* appletOf(Zu_Struct_s* handle)
{
    return handle ? static_cast<OmsApplet*>(handle->appletObject) : nullptr;
}

OmsApplet::OmsApplet(QHalDevice* device, HapDesign* design, std::string hapFile, bool slave)
    : device_(device), design_(design), hapFile_(std::move(hapFile)), slave_(slave)
{
    const int dmas = HapGetNrOfDmas(design);
    // Keeps the count between 1 and the size of started_, so an index that passes validDma() also
    // fits the array. A design that reports 0 or a negative code gets 1 channel, one that reports
    // 20 gets 16.
    dmaCount_ = static_cast<uint32_t>(std::clamp(dmas, 1, static_cast<int>(started_.size())));
}

OmsApplet::~OmsApplet()
{
    // A channel this applet started must not keep writing into memory that
    // the application frees after the grabber.
    for (uint32_t dma = 0; dma < dmaCount_; ++dma)
        if (started_[dma].exchange(false))
            (void)QHalDmaStop(device_, dma, nullptr, 0);  // a destructor can do nothing more on a refusal
    // Strings that the application did not give back end with the applet, so their pointers are
    // invalid from here on.
    for (char* text : handedOut_)
        delete[] text;
}

// Returns the code it stores, so that an operation can record and leave in one statement.
int32_t OmsApplet::fail(int32_t code)
{
    lastError_.store(code);
    return code;
}

int32_t OmsApplet::open()
{
    // The parameter count serves as a probe: a negative answer means that the design handle cannot
    // be used.
    if (!device_ || !design_ || HapGetNrOfParameter(design_) < 0)
        return fail(InvalidHandle);
    // A slave leaves the board's configuration alone and succeeds once its handles have passed the
    // check.
    if (slave_)
        return 0;
    const int result = QHalConfigureFpga(device_, design_);
    return result < 0 ? fail(result) : 0;
}

// ---- Acquisition --------------------------------------------------------

int32_t OmsApplet::acquire(uint32_t dma, int32_t frames, int32_t flags, dma_mem* memory)
{
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    // Only the low 16 bits select the mode; higher bits are dropped. Flags of 0x10000 therefore
    // leave 0, which means the standard mode.
    int mode = flags & 0xFFFF;
    if (mode == 0)
        mode = QHAL_DMA_MODE_STANDARD;
    const int result = QHalDmaStart(device_, dma, memory, frames, mode);
    if (result < 0)
        return fail(result);
    // Set only after a successful start, so the destructor does not stop a channel that this
    // applet never got running.
    started_[dma].store(true);
    return 0;
}

int32_t OmsApplet::stop(uint32_t dma, dma_mem* memory)
{
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    const int result = QHalDmaStop(device_, dma, memory, 0);
    started_[dma].store(false);
    return result < 0 ? fail(result) : 0;
}

int32_t OmsApplet::waitPicture(int32_t picture, uint32_t dma, int32_t timeout, dma_mem* memory)
{
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    namespace hal = quon::templates::hal;
    // One integer carries both outcomes: a negative one is an error code and is recorded, anything
    // else goes back to the caller as it is.
    const int result = hal::valueOrCode(hal::checked::QHalDmaWaitForBuffer(device_, dma, picture, memory, timeout));
    return result < 0 ? fail(result) : result;
}

int32_t OmsApplet::lastPicture(uint32_t dma, dma_mem* memory)
{
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    namespace hal = quon::templates::hal;
    const int result = hal::valueOrCode(hal::checked::QHalDmaTestBuffer(device_, dma, memory));
    return result < 0 ? fail(result) : result;
}

int32_t OmsApplet::status(int32_t param, int32_t frame, uint32_t dma, dma_mem* memory)
{
    constexpr int32_t BufferStatus = 100;
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    // Frames count from 1. Refusing lower ones also keeps the remainder below from turning
    // negative.
    if (param != BufferStatus || frame < 1)
        return fail(InvalidParameter);
    const quon::templates::platform::HalResult<int> count =
        quon::templates::hal::checked::QHalGetNrOfSubbuffer(device_, memory);
    // A refusal without a negative code is replaced, because callers recognise failure by the
    // sign.
    if (!count.ok())
        return fail(count.refusal().code < 0 ? count.refusal().code : InvalidParameter);
    const int buffers = count.value();
    // The count is the divisor below, so zero must not get past this point.
    if (buffers <= 0)
        return fail(InvalidParameter);
    uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
    // Frames run round the buffers: with 4 buffers, frame 1 is buffer 0, frame 4 is buffer 3 and
    // frame 5 is buffer 0 again.
    const int result = QHalGetBufferStatus(device_, memory, 0, (frame - 1) % buffers, record);
    return result < 0 ? fail(result) : static_cast<int32_t>(record[QHAL_STATUS_WORD_BUFFER]);
}

// Null is the only sign of failure here; the reason is left in the last error.
void* OmsApplet::imagePointer(int32_t picture, uint32_t dma, dma_mem* memory)
{
    if (!validDma(dma)) {
        fail(InvalidDmaIndex);
        return nullptr;
    }
    // The library takes the buffer number modulo the buffer count itself: one
    // call per frame, and the count is asked for only to explain a failure.
    const quon::templates::platform::HalResult<void*> buffer =
        picture >= 1 ? quon::templates::hal::checked::QHalGetBufferByNumber(device_, memory, picture - 1)
                     : quon::templates::platform::HalResult<void*>(nullptr);
    if (!buffer.ok()) {
        fail(buffer.refusal().code < 0 ? buffer.refusal().code : InvalidParameter);
        return nullptr;
    }
    void* address = buffer.value();
    // A null address can come without a refusal, so the code has to be found separately. A picture
    // below 1 arrives here through the null result above, takes the count of 0 without asking the
    // library, and ends as InvalidParameter.
    if (!address) {
        const quon::templates::platform::HalResult<int> count =
            picture >= 1 ? quon::templates::hal::checked::QHalGetNrOfSubbuffer(device_, memory)
                         : quon::templates::platform::HalResult<int>(0);
        fail(!count.ok() && count.refusal().code < 0 ? count.refusal().code : InvalidParameter);
    }
    return address;
}

// ---- Parameters ---------------------------------------------------------

int32_t OmsApplet::designParameterCount() const { return std::max(HapGetNrOfParameter(design_), 0); }

// The design is searched before the fixed table, so a design parameter that bears a fixed name
// hides the fixed one.
int32_t OmsApplet::parameterId(const char* path)
{
    if (!path)
        return fail(InvalidParameter);
    const int32_t index = QuonSimDesignParamIndex(design_, path);
    if (index >= 0)
        return OMS_ID_DESIGN_BASE + index;
    for (const FixedParameter& p : fixedParameters)
        if (std::strcmp(p.name, path) == 0)
            return p.id;
    return fail(InvalidParameter);
}

int32_t OmsApplet::parameterCount() { return designParameterCount() + fixedCount; }

// Indexes cover the design's parameters first and the fixed table after them. With 10 design
// parameters, 0 to 9 are the design's, 10 is ZU_TIMEOUT, 15 is ZU_DMASTATUS and 16 fails.
int32_t OmsApplet::parameterIdAt(int32_t index)
{
    const int32_t design = designParameterCount();
    if (index >= 0 && index < design)
        return OMS_ID_DESIGN_BASE + index;
    if (index >= design && index < design + fixedCount)
        return fixedParameters[index - design].id;
    return fail(InvalidParameter);
}

// Must split the index range exactly as parameterIdAt() does, or a caller that walks both would
// pair names with the wrong ids.
const char* OmsApplet::parameterNameAt(int32_t index)
{
    const int32_t design = designParameterCount();
    if (index >= 0 && index < design)
        return HapGetParamFullName(design_, index);
    if (index >= design && index < design + fixedCount)
        return fixedParameters[index - design].name;
    fail(InvalidParameter);
    return nullptr;
}

// Collects the value as 64 bits and leaves the conversion to storeNumber(), which refuses the text
// types. The caller must have checked dma, because it indexes started_ here.
int32_t OmsApplet::getFixed(int32_t id, void* value, uint32_t dma, int32_t type)
{
    uint64_t number = 0;
    switch (id) {
    case OMS_ID_TIMEOUT: number = timeoutSeconds_.load(); break;
    case OMS_ID_NR_OF_DMAS: number = dmaCount_; break;
    // Reports at least one camera, even when the design answers 0 or a negative code.
    case OMS_ID_NR_OF_CAMS: number = static_cast<uint64_t>(std::max(HapGetNrOfCams(design_), 1)); break;
    case OMS_ID_DMA_PORT:
    // Both port parameters simply echo the DMA index that the caller passed.
    case OMS_ID_CAM_PORT: number = dma; break;
    case OMS_ID_DMA_STATUS: number = started_[dma].load() ? 1 : 0; break;
    default: return fail(InvalidParameter);
    }
    const int32_t result = storeNumber(number, value, type);
    return result < 0 ? fail(result) : 0;
}

// Returns the store's code without recording it; getParameter() does that. The text ends at its
// first zero byte.
int32_t OmsApplet::getDesignText(int32_t index, std::string& text)
{
    std::vector<char> buffer(OMS_TEXT_LIMIT);
    for (;;) {
        const int32_t result = QuonSimDesignGetParam(design_, index, TypeText, buffer.data(), buffer.size());
        if (result == 0) {
            text = buffer.data();
            return 0;
        }
        // Only -200 is answered with a larger buffer, four times the size each round. Once the
        // buffer has reached 16 MiB (1 << 24), the code goes back to the caller instead.
        if (result != -200 || buffer.size() >= (1u << 24))
            return result;
        buffer.resize(buffer.size() * 4);
    }
}

int32_t OmsApplet::nativeType(int32_t id)
{
    if (fixedParameter(id))
        return TypeUInt32;
    QuonSimParamInfo info{};
    const int32_t result = QuonSimDesignParamInfo(design_, id - OMS_ID_DESIGN_BASE, &info);
    return result < 0 ? fail(result) : info.type;
}

int32_t OmsApplet::getParameter(int32_t id, void* value, uint32_t dma, int32_t type)
{
    if (!value)
        return fail(InvalidParameter);
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    // nativeType() has already recorded its failure, so the code is returned without a second
    // fail(). From here on type holds a concrete type.
    if (type == NativeType && (type = nativeType(id)) < 0)
        return type;
    if (fixedParameter(id))
        return getFixed(id, value, dma, type);
    const int32_t index = id - OMS_ID_DESIGN_BASE;
    if (type == TypeText || type == TypeTextPointer) {
        std::string text;
        const int32_t result = getDesignText(index, text);
        if (result < 0)
            return fail(result);
        if (type == TypeText) {
            // No size comes with the buffer: never write past the limit.
            if (text.size() >= OMS_TEXT_LIMIT)
                return fail(-200);
            std::memcpy(value, text.c_str(), text.size() + 1);
            return 0;
        }
        // The caller gets a copy of its own, valid until freeString() or the applet's end.
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.c_str(), text.size() + 1);
        {
            // Registered before the caller sees the pointer, so a freeString() from any thread
            // finds it. The lock covers only the set, not the design call.
            std::lock_guard lock(mutex_);
            handedOut_.insert(copy);
        }
        *static_cast<char**>(value) = copy;
        return 0;
    }
    // The remaining types are numbers of at most 8 bytes, hence the size; the caller's memory must
    // hold the type it asked for.
    const int32_t result = QuonSimDesignGetParam(design_, index, type, value, sizeof(uint64_t));
    return result < 0 ? fail(result) : 0;
}

int32_t OmsApplet::setParameter(int32_t id, const void* value, uint32_t dma, int32_t type)
{
    if (!value)
        return fail(InvalidParameter);
    if (!validDma(dma))
        return fail(InvalidDmaIndex);
    if (type == NativeType && (type = nativeType(id)) < 0)
        return type;
    if (const FixedParameter* fixed = fixedParameter(id)) {
        if (!fixed->writable)
            return fail(-702);
        uint64_t seconds = 0;
        // The range check comes before the narrowing: 4294967296 given as UInt64 would otherwise
        // be stored as 0.
        if (!loadNumber(value, type, seconds) || seconds > UINT32_MAX)
            return fail(InvalidParameter);
        timeoutSeconds_.store(static_cast<uint32_t>(seconds));
        return 0;
    }
    // The pointer type works for reads only; a text is written with TypeText.
    if (type == TypeTextPointer)
        return fail(InvalidType);
    const int32_t result = QuonSimDesignSetParam(design_, id - OMS_ID_DESIGN_BASE, type, value);
    return result < 0 ? fail(result) : 0;
}

// Deletes only what getParameter() handed out and still has registered. Null, a foreign pointer or
// a second call with the same one gives InvalidParameter and touches no memory.
int32_t OmsApplet::freeString(char* text, int32_t type)
{
    if (type != TypeTextPointer)
        return fail(InvalidType);
    std::lock_guard lock(mutex_);
    auto it = handedOut_.find(text);
    if (it == handedOut_.end())
        return fail(InvalidParameter);
    delete[] *it;
    handedOut_.erase(it);
    return 0;
}

// ---- Events and identity ------------------------------------------------

uint64_t OmsApplet::eventMask(const char* name)
{
    if (!name)
        return 0;
    int bit = 0;
    for (int index = 0; const HapEventRecord* event = HapGetEvent(design_, index); ++index) {
        // Bits count user events only, not positions in the design's event list. For the list
        // other, user A, user B, the masks are 1 for A and 2 for B.
        if (event->kind != HAP_EVENT_KIND_USER)
            continue;
        // A mask has 64 bits, so a user event after the 64th yields 0, the same answer as an
        // unknown name.
        if (event->name && std::strcmp(event->name, name) == 0)
            return bit < 64 ? (uint64_t{1} << bit) : 0;
        ++bit;
    }
    return 0;
}

// The reverse of eventMask(), so both must count bits alike. The mask has to be a single bit: 0 or
// a combination such as 3 matches no event and fails.
const char* OmsApplet::eventName(uint64_t mask)
{
    int bit = 0;
    for (int index = 0; const HapEventRecord* event = HapGetEvent(design_, index); ++index) {
        if (event->kind != HAP_EVENT_KIND_USER)
            continue;
        if (bit < 64 && mask == (uint64_t{1} << bit))
            return event->name;
        ++bit;
    }
    fail(InvalidParameter);
    return nullptr;
}

// The design's version doubles as the applet's id; a negative version is reported as
// NotInitialized.
int32_t OmsApplet::appletId() const
{
    const int version = HapGetDesignVersion(design_);
    return version < 0 ? NotInitialized : version;
}

}  // namespace quon::sim::oms
