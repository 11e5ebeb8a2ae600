/*
 * Keeps one Aravis document and one port device behind a GenApi node map. The constructor checks
 * the text, parses it, has the length guard analyse it and attaches the register cache; a failure
 * on the way releases what was built and throws. After that, lookups wrap engine nodes on demand.
 * An engine call made through the Run templates opens a Call (lock, depth and budget), pays for
 * its work, checks camera-decided lengths, and then runs between BeginEngineCall and
 * EndEngineCall, which turn port failures, engine errors and complaints into exceptions. One
 * recursive mutex guards the shared state, so these steps may nest in one thread.
 */
#include "EngineNodeMap.h"

#include "DescriptionNodes.h"
#include "EngineDevice.h"
#include "EngineNodes.h"
#include "LoadBudget.h"
#include "RegisterDescriptionCheck.h"
#include "RegisterCache.h"
#include "RegisterLengthGuard.h"
#include "XmlQuietChannel.h"
#include "XmlReaderDefaults.h"

#include <arv.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <exception>
#include <string>

namespace GenApi::engine {

// Takes ownership of the error, which must not be null. Text, domain and code are copied out first
// because every path below throws, leaving no later point to free it.
void ThrowEngineError(GError* error)
{
    const std::string text = error->message ? error->message : "GenICam engine error";
    const GQuark domain = error->domain;
    const int code = error->code;
    g_error_free(error);

    // A GError code has meaning only inside its domain: the same number names another failure in
    // ARV_DEVICE_ERROR, so the domain is compared before the code.
    if (domain == ARV_GC_ERROR) {
        switch (code) {
        case ARV_GC_ERROR_OUT_OF_RANGE:
            throw GenICam::OutOfRangeException(text);
        case ARV_GC_ERROR_READ_ONLY:
        case ARV_GC_ERROR_NO_DEVICE_SET:
            throw GenICam::AccessException(text);
        case ARV_GC_ERROR_NODE_NOT_FOUND:
        case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND:
        case ARV_GC_ERROR_EMPTY_ENUMERATION:
        case ARV_GC_ERROR_INVALID_LENGTH:
        case ARV_GC_ERROR_INVALID_BIT_RANGE:
        case ARV_GC_ERROR_SET_FROM_STRING_UNDEFINED:
        case ARV_GC_ERROR_GET_AS_STRING_UNDEFINED:
            throw GenICam::InvalidArgumentException(text);
        case ARV_GC_ERROR_PROPERTY_NOT_DEFINED:
        case ARV_GC_ERROR_PVALUE_NOT_DEFINED:
        case ARV_GC_ERROR_INVALID_PVALUE:
        case ARV_GC_ERROR_INVALID_SYNTAX:
            throw GenICam::PropertyException(text);
        default:
            throw GenICam::RuntimeException(text);
        }
    }
    if (domain == ARV_DEVICE_ERROR) {
        switch (code) {
        case ARV_DEVICE_ERROR_TIMEOUT:
            throw GenICam::TimeoutException(text);
        case ARV_DEVICE_ERROR_NOT_CONNECTED:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT:
            throw GenICam::AccessException(text);
        default:
            throw GenICam::RuntimeException(text);
        }
    }
    throw GenICam::RuntimeException(text);
}

namespace {

// The engine's XML parser reports its findings as log messages of the domain
// "XML". While a description is parsed they are collected for the exception
// text instead of going to the process's standard error.
class ParserMessages {
public:
    // The lock is held for the object's whole life because GLib keeps log handlers per process:
    // two descriptions parsed at once would collect each other's messages.
    ParserMessages()
    {
        mutex().lock();
        // GLib passes a message flagged fatal or recursive only to a handler whose mask has those
        // flags, so they are added to the plain levels.
        handler_ = g_log_set_handler("XML", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                                     &ParserMessages::collect, this);
    }
    ~ParserMessages()
    {
        // Removed before the unlock, so that the next holder of the mutex never shares the domain
        // with this handler, whose object is going away.
        g_log_remove_handler("XML", handler_);
        mutex().unlock();
    }
    const std::string& text() const { return text_; }

private:
    static std::mutex& mutex()
    {
        static std::mutex parserMutex;
        return parserMutex;
    }
    // Warnings are dropped; errors make the description unusable.
    static void collect(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        std::string& text = static_cast<ParserMessages*>(self)->text_;
        // Cut short: it may quote as much of the description as it likes.
        constexpr size_t kLongest = 240;
        // Only the first error is kept; later ones are dropped because the text is no longer
        // empty. A message of 1000 bytes is stored as its first 240, a shorter one up to its
        // terminator.
        if (text.empty() && message && (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)))
            text.assign(message, strnlen(message, kLongest));
    }

    guint handler_ = 0;
    std::string text_;
    XmlQuietChannel quiet_;
    XmlReaderDefaults defaults_;
};

}  // namespace

// The document and device are raw references, and the destructor does not run when a constructor
// throws. Each failure after NewPortDevice therefore has to release them by hand, as the two
// cleanup blocks below do.
EngineNodeMap::EngineNodeMap(const gcstring& deviceName, const char* xml, size_t length) : deviceName_(deviceName)
{
    if (!xml || length == 0)
        throw GenICam::InvalidArgumentException("empty GenICam description");
    // Runs before anything is allocated, so a refusal here has nothing to release. Its result is
    // kept for the length guard, which is built once the engine has parsed the text.
    const UnseenInDocument unseen = RequireRegisterDescription(xml, length);
    device_ = NewPortDevice();
    std::string parserError;
    EngineComplaints complaints;
    bool outOfMemory = false;
    {
        ParserMessages messages;
        // libxml2 remembers its last error beyond the parse that caused it. Without the reset, an
        // old out-of-memory error could be taken for one of this parse.
        xmlResetLastError();
        gc_ = arv_gc_new(device_, xml, length);
        parserError = messages.text();
        const xmlError* last = xmlGetLastError();
        outOfMemory = last && last->code == XML_ERR_NO_MEMORY;
    }
    // The engine accepts any document; a description without the root
    // category has no features to offer.
    if (!gc_ || !parserError.empty() || !complaints.First().empty() ||
        !ARV_IS_GC_CATEGORY(arv_gc_get_node(gc_, "Root"))) {
        if (gc_)
            g_object_unref(gc_);
        g_object_unref(device_);
        // The check read the document whole: the engine's reader failing
        // for want of memory is not the document's fault.
        if (outOfMemory)
            throw GenICam::RuntimeException("not enough memory to read the GenICam description");
        if (!parserError.empty())
            throw GenICam::RuntimeException("GenICam description is not valid XML: " + parserError);
        if (!complaints.First().empty())
            throw GenICam::RuntimeException("GenICam engine refused the description: " + complaints.First());
        throw GenICam::RuntimeException("GenICam description has no category Root: not a camera description");
    }
    try {
        // The loader's analyses, bounded as a whole by what they count.
        const LoadBudget::Scope budget;
        lengths_ = std::make_unique<RegisterLengthGuard>(gc_, unseen);
        lengths_->EndCall();  // what the loading charged pays for no call
        // Verified writes: the engine refuses values outside a feature's
        // range and writes to features that are not writable.
        arv_gc_set_range_check_policy(gc_, ARV_RANGE_CHECK_POLICY_ENABLE);
        arv_gc_set_access_check_policy(gc_, ARV_ACCESS_CHECK_POLICY_ENABLE);
        // Registers are cached here, not by the engine: the engine keeps one
        // copy per node, so masked fields of one register would see each
        // other's stale bytes, and it cannot be told of writes made past the
        // node map.
        arv_gc_set_register_cache_policy(gc_, ARV_REGISTER_CACHE_POLICY_DISABLE);
        cache_ = std::make_unique<RegisterCache>(gc_);
        // The same collector spans parsing and loading, so this catches complaints that arose only
        // while the guard and the cache went through the document.
        if (!complaints.First().empty())
            throw GenICam::RuntimeException("GenICam engine refused the description: " + complaints.First());
    } catch (...) {
        // Both were built from gc_, so they are dropped while the document is still referenced.
        cache_.reset();
        lengths_.reset();
        g_object_unref(gc_);
        g_object_unref(device_);
        throw;
    }
    // Attached last: the device only borrows the cache, so a failed construction never leaves it
    // pointing at a destroyed one.
    SetCache(device_, cache_.get());
}

// The wrappers hold plain pointers into the document and go first. The cache is detached by hand
// because cache_ itself is destroyed only after this body, and the device must not keep a borrowed
// pointer to it.
EngineNodeMap::~EngineNodeMap()
{
    wrappers_.clear();
    SetCache(device_, nullptr);
    g_object_unref(gc_);
    g_object_unref(device_);
}

// The engine node's address is the key, so the same node gives the same wrapper each time. The
// result is owned by the map and lives as long as it does; null and non-feature nodes give null.
EngineNode* EngineNodeMap::Wrap(ArvGcNode* node) const
{
    if (!node || !ARV_IS_GC_FEATURE_NODE(node))
        return nullptr;
    auto lock = Lock();
    // The lookup inserts an empty slot for a new node. Should making the wrapper throw, the slot
    // stays empty and the next call tries again.
    auto& wrapper = wrappers_[node];
    if (!wrapper)
        wrapper.reset(MakeEngineNode(*this, node));
    return wrapper.get();
}

INode* EngineNodeMap::GetNode(const gcstring& name) const
{
    auto lock = Lock();
    return Wrap(arv_gc_get_node(gc_, name.c_str()));
}

// Walks with an explicit stack, so deeply nested categories cost no call depth. The last pushed is
// visited first: a Root listing features A and B yields Root, B, A. Running out of budget throws
// and leaves the nodes found so far in the list.
void EngineNodeMap::GetNodes(NodeList_t& nodes) const
{
    const Call call(*this);
    nodes.clear();
    // Every node the walk from the root category reaches, each once.
    std::vector<ArvGcNode*> pending{arv_gc_get_node(gc_, "Root")};
    std::map<ArvGcNode*, bool> seen;
    while (!pending.empty()) {
        ArvGcNode* node = pending.back();
        pending.pop_back();
        // A listed name without a node was pushed as null and is skipped here. The seen map also
        // ends the walk when categories list each other in a circle.
        if (!node || seen[node])
            continue;
        seen[node] = true;
        Spend(node, uint64_t{1});
        if (INode* wrapped = Wrap(node))
            nodes.push_back(wrapped);
        if (ARV_IS_GC_CATEGORY(node)) {
            // Paid before the names are collected, so a huge category is refused before its
            // listing is built.
            Spend(node, ListingWork(node));
            for (const std::string& name : ListedFeatures(node))
                pending.push_back(arv_gc_get_node(gc_, name.c_str()));
        }
    }
}

// On false the previous port stays connected. The name is only checked to be a Port node of the
// description; whichever one is named, the map's single device gets the port.
bool EngineNodeMap::Connect(IPort* port, const gcstring& portName)
{
    auto lock = Lock();
    if (!port || !ARV_IS_GC_PORT(arv_gc_get_node(gc_, portName.c_str())))
        return false;
    SetPort(device_, port);
    return true;
}

void EngineNodeMap::InvalidateNodes() const
{
    auto lock = Lock();
    cache_->Clear();
}

// Calls RunEngine directly: going through Run would enter this method again for the same node.
void EngineNodeMap::CheckLengthsReachedBy(ArvGcNode* node) const
{
    if (lengths_->AllKnown())
        return;
    for (ArvGcNode* reg : lengths_->ReachedBy(node)) {
        if (lengthsChecked_.count(reg))
            continue;
        const uint64_t length =
            RunEngine([&](GError** error) { return arv_gc_register_get_length(ARV_GC_REGISTER(reg), error); });
        // A register enters lengthsChecked_ only after passing both this check and Hold, so one
        // that failed is read and checked again the next time it is reached.
        RegisterLengthGuard::Check(reg, length);
        if (!lengths_->Hold(reg, length)) {
            const CallBudget::Feature feature(NameOf(node));
            CallBudget::StopForMemory();
            throw GenICam::RuntimeException(CallBudget::Overrun());
        }
        lengthsChecked_.insert(reg);
    }
}

const char* EngineNodeMap::NameOf(ArvGcNode* node)
{
    return ARV_IS_GC_FEATURE_NODE(node) ? arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node)) : nullptr;
}

void EngineNodeMap::Spend(ArvGcNode* node, Work work) const
{
    // Inside RunCounted, whose scope names the feature.
    const auto kind = work == Work::kValue   ? RegisterLengthGuard::Work::kValue
                      : work == Work::kWrite ? RegisterLengthGuard::Work::kWrite
                                             : RegisterLengthGuard::Work::kAccess;
    // The header only forward-declares the guard, so the map has its own Work enum, translated
    // above. The guard decides how many units the node costs and charges them through the
    // callback; a refused charge ends the call before the engine runs.
    if (!lengths_->PayWork(node, kind, [](uint64_t units) { return CallBudget::Charge(units); }))
        throw GenICam::RuntimeException(CallBudget::Overrun());
}

EngineNodeMap::Evaluated::Evaluated(const EngineNodeMap& map, ArvGcNode* node)
    : map_(map), node_(node), unwinding_(std::uncaught_exceptions())
{
}

// Comparing the counts tells a normal exit from an unwinding one even when the call is itself made
// during another unwinding: a count of 1 at both ends is a success, 1 then 2 a failure. RunCounted
// creates this object after its Call, so the lock is still held here.
EngineNodeMap::Evaluated::~Evaluated()
{
    if (node_ && std::uncaught_exceptions() == unwinding_)
        map_.lengths_->FirstParseMade(node_);
}

uint64_t EngineNodeMap::ListingWork(ArvGcNode* node) const
{
    return lengths_->Listed(node);
}

void EngineNodeMap::Spend(ArvGcNode* node, uint64_t units) const
{
    const CallBudget::Feature feature(NameOf(node));
    if (!CallBudget::Charge(units))
        throw GenICam::RuntimeException(CallBudget::Overrun());
}

// The lock is taken in the initialiser list, so the depth changes only under the mutex.
EngineNodeMap::Call::Call(const EngineNodeMap& map) : map_(map), lock_(map.Lock())
{
    ++map_.callDepth_;
}

// Only the outermost Call resets the per-access state. A SetValue goes to depth 1 and its nested
// engine calls to 2; falling back to 1 keeps the checked lengths, reaching 0 forgets them. The
// lock member is released after this body.
EngineNodeMap::Call::~Call()
{
    if (--map_.callDepth_ == 0) {
        if (!map_.lengthsChecked_.empty())
            map_.lengthsChecked_.clear();
        if (map_.lengths_)
            map_.lengths_->EndCall();
    }
}

// An exception left over from an earlier transfer is thrown away, or EndEngineCall would blame it
// on this call. Catching up comes before the engine reads, so that it is not served bytes outdated
// by writes past the map.
void EngineNodeMap::BeginEngineCall() const
{
    TakePortException(device_);
    CatchUpWithPort(device_);
}

// Only detaches the cache. The object stays alive because InvalidateNodes and CommandDone still
// use it.
void EngineNodeMap::DisableRegisterCache()
{
    auto lock = Lock();
    SetCache(device_, nullptr);
}

void EngineNodeMap::CommandDone(ArvGcNode* command) const
{
    auto lock = Lock();
    // The answer is ignored on purpose of order: even with the budget spent, the cache must still
    // learn that the command has finished.
    CallBudget::Charge(1);
    cache_->CommandDone(command);
}

// Takes ownership of error. The port's exception wins because the engine's error is then only its
// echo of the failed transfer; it is freed before the rethrow. Complaints count only when neither
// of the two exists.
void EngineNodeMap::EndEngineCall(GError* error, const EngineComplaints& complaints) const
{
    std::exception_ptr portFailure = TakePortException(device_);
    if (!error && !portFailure && !complaints.First().empty())
        throw GenICam::RuntimeException("GenICam engine refused the description: " + complaints.First());
    if (!error && !portFailure)
        return;
    if (portFailure) {
        if (error)
            g_error_free(error);
        std::rethrow_exception(portFailure);
    }
    ThrowEngineError(error);
}

}  // namespace GenApi::engine
