/*
 * Finds a camera's features by name in its node map, reads or writes them, and turns whatever goes
 * wrong into a result code plus an error record. The public calls are thin typed fronts for three
 * templates: lookup finds a node and checks its kind, and getFeature and setFeature build on it
 * with an access check and the transfer. Exceptions from the transfer are caught there and mapped
 * by helpers that rethrow the current exception to learn its type. Nodes belong to the camera's
 * node map, so that map must not be replaced during a call or while a returned node is in use.
 */
#include "FeatureAccess.h"
#include "../board/HalRefusal.h"  // header only: the model answers its code

#include "LockWait.h"

#include "CallBudget.h"
#include "LibraryLogger.h"
#include "Logging.h"
#include "ModelCodes.h"

#include <exception>

namespace quon::genicam {

namespace {

using tools::logging::LevelError;

// No record for a call past its budget: its export answers -1198 with the one that names the feature.
int32_t fail(int32_t code, const RecordFields& fields, const std::string& message)
{
    if (GenApi::engine::CallBudget::Exhausted())
        return code;
    tools::logging::Logger& logger = getLibraryLogger();
    // The fields callable runs only when a record will really be written; an empty one gives a
    // record without fields. The code is returned in either case, so callers can return the result
    // of fail directly.
    if (logger.isEnabled(LevelError))
        logger.log(LevelError, tools::logging::threadRecord(fields ? fields() : std::string(), message));
    return code;
}

// What a node of another kind is, and the calls that reach it.
std::string kindAndCalls(GenApi::EInterfaceType type)
{
    switch (type) {
    case GenApi::intfIInteger:
        return "an integer feature; use Qgc_getIntegerValue and Qgc_setIntegerValue";
    case GenApi::intfIFloat:
        return "a float feature; use Qgc_getFloatValue and Qgc_setFloatValue";
    case GenApi::intfIBoolean:
        return "a boolean feature; use Qgc_getBooleanValue and Qgc_setBooleanValue";
    case GenApi::intfIString:
        return "a string feature; use Qgc_getStringValue and Qgc_setStringValue";
    case GenApi::intfIEnumeration:
        return "an enumeration feature; use Qgc_getEnumerationValueAsString and Qgc_setEnumerationValue";
    case GenApi::intfICommand:
        return "a command feature; use Qgc_executeCommand and Qgc_isCommandDone";
    default:
        return "a node that no feature call reaches (a category, register or port)";
    }
}

// wanted: the kind of feature the lookup is for, as its record names it. The
// record says what the lookup found, not what the caller meant to do: gets
// and sets share it.
template <class T>
int32_t lookup(CCameraInterface* camera, const char* name, GenApi::CPointer<T>* node, const RecordFields& fields,
               const char* wanted)
{
    // The first failing check decides the code, and until the node is looked up the caller's
    // pointer is left as it was. An empty name counts as no name.
    if (!camera)
        return fail(kInvalidCamera, fields, "Invalid camera handle");
    if (!name || !*name)
        return fail(kInvalidFeature, fields, "Invalid feature name");
    if (!node)
        return fail(kInvalidNodePointer, fields, "Invalid value pointer");
    GenApi::CNodeMapRef* map = camera->GetNodeMap();
    if (!map)
        return fail(kNoNodeMap, fields,
                    "Failed to get camera node map: the camera is not connected; call Qgc_connectCamera first");
    GenApi::INode* found = map->_GetNode(name);
    *node = static_cast<GenApi::IBase*>(found);
    // Assigning through IBase makes the smart pointer cast to T, so it is invalid both for a
    // missing node and for one of another kind. The raw pointer tells these apart: asking for a
    // float named Width that is an integer leaves found set, and the record says it is an integer
    // feature and names the integer calls.
    if (node->IsValid())
        return kOk;
    if (!found)
        return fail(kInvalidFeature, fields,
                    std::string("No feature ") + name +
                        ": the camera's description has no feature of that name (names are case-sensitive)");
    return fail(kInvalidFeature, fields,
                std::string("Feature ") + name + " is not " + wanted + " feature but " +
                    kindAndCalls(found->GetPrincipalInterfaceType()));
}

// Reads one value and hands it to store, which converts it to the caller's type. store runs only
// after GetValue has returned, so on failure the caller's variable keeps its old content.
template <class T, class Value, class Store>
int32_t getFeature(CCameraInterface* camera, const char* name, Value* value, const RecordFields& fields,
                   const char* wanted, Store store)
{
    if (!value)
        return fail(kOutOfRange, fields, "Invalid value pointer");
    GenApi::CPointer<T> node;
    if (int32_t result = lookup(camera, name, &node, fields, wanted); result != kOk)
        return result;
    try {
        // Inside the try because working out the access mode can itself reach the camera and
        // throw. Only write-only is answered here; other obstacles surface as exceptions from
        // GetValue.
        if (node->GetAccessMode() == GenApi::WO)
            return fail(kFeatureWriteOnly, fields, WriteOnlyMessage(name));
        // The two false arguments are GenApi's Verify and IgnoreCache: no extra check of the
        // value, and a cached value may be returned instead of a fresh read.
        store(*value, node->GetValue(false, false));
        return kOk;
    } catch (...) {
        // Both helpers rethrow the exception being handled, so they have to be called within this
        // handler.
        return fail(FeatureFailureCode(), fields,
                    std::string("Exception while getting feature ") + name + ": " + FeatureFailureText(camera));
    }
}

// The counterpart of getFeature for writes. The value's type has to suit the SetValue of T, which
// is why the string front converts its text first.
template <class T, class Value>
int32_t setFeature(CCameraInterface* camera, const char* name, const Value& value, const RecordFields& fields,
                   const char* wanted)
{
    GenApi::CPointer<T> node;
    if (int32_t result = lookup(camera, name, &node, fields, wanted); result != kOk)
        return result;
    try {
        if (node->GetAccessMode() == GenApi::RO)
            return fail(kFeatureReadOnly, fields, ReadOnlyMessage(name));
        // The true argument is GenApi's Verify: the node checks access and range before writing,
        // and a refused value arrives as an exception in the handler below.
        node->SetValue(value, true);
        return kOk;
    } catch (...) {
        return fail(FeatureFailureCode(), fields,
                    std::string("Exception while setting feature ") + name + ": " + FeatureFailureText(camera));
    }
}

}  // namespace

std::string WriteOnlyMessage(const char* name)
{
    return std::string("Value is write only: feature ") + name + " can be written, not read";
}

std::string ReadOnlyMessage(const char* name)
{
    return std::string("Feature ") + name + " is read only: it can be read, not written";
}

// Must be called while an exception is being handled, because CurrentExceptionText rethrows it.
// The link is read anew, so an unplugged camera is named as the likely cause after the engine's
// own words; a null camera skips that part.
std::string FeatureFailureText(const CCameraInterface* camera)
{
    std::string text = CurrentExceptionText();
    if (camera && !camera->HasLinkSignal())
        text += "; the camera's link is down (unplugged or switched off): plug it in and scan again (Qgc_scanPorts)";
    return text;
}

int32_t FeatureFailureCode()
{
    // A bare throw raises the current exception again so that its type can be matched in one place
    // for the callers. With no exception in flight it would end the process through
    // std::terminate.
    try {
        throw;
    } catch (const templates::platform::LockHolderStopped&) {
        return kBlockedByAnother;
    } catch (const HalRefusal& refusal) {
        // A refusal carries its own code, which is passed on unchanged; exceptions of other kinds
        // fall through to the general kException.
        return refusal.code();
    } catch (...) {
        return kException;
    }
}

int32_t FeatureFailureCode(const std::exception_ptr& failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try.
    if (!failure)
        return kException;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        // The stored exception is now the current one, which is what the overload without
        // arguments needs; the mapping thus exists only once.
        return FeatureFailureCode();
    }
}

std::string CurrentExceptionText()
{
    try {
        // The GenICam type is matched before std::exception, its base, so that the plain
        // description is taken and not the longer what() text. The texts are copied into the
        // returned string before the exception is released.
        throw;
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The kind of node is deduced from the smart pointer's type; the last argument only words the
// record. The same holds for the other node getters below.
int32_t GetBooleanNode(CCameraInterface* camera, const char* name, GenApi::CBooleanPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields, "a boolean");
}

int32_t GetCommandNode(CCameraInterface* camera, const char* name, GenApi::CCommandPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields, "a command");
}

int32_t GetEnumerationNode(CCameraInterface* camera, const char* name, GenApi::CEnumerationPtr* node,
                           RecordFields fields)
{
    return lookup(camera, name, node, fields, "an enumeration");
}

int32_t GetIntegerNode(CCameraInterface* camera, const char* name, GenApi::CIntegerPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields, "an integer");
}

int32_t GetStringNode(CCameraInterface* camera, const char* name, GenApi::CStringPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields, "a string");
}

int32_t GetFloatNode(CCameraInterface* camera, const char* name, GenApi::CFloatPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields, "a float");
}

int32_t GetFloatFeature(CCameraInterface* camera, const char* name, double* value, RecordFields fields)
{
    // The interface is named explicitly because no node argument is there to deduce it from.
    return getFeature<GenApi::IFloat>(camera, name, value, fields, "a float",
                                      [](double& out, double v) { out = v; });
}

int32_t GetIntegerFeature(CCameraInterface* camera, const char* name, int64_t* value, RecordFields fields)
{
    return getFeature<GenApi::IInteger>(camera, name, value, fields, "an integer",
                                        [](int64_t& out, int64_t v) { out = v; });
}

int32_t GetBooleanFeature(CCameraInterface* camera, const char* name, uint8_t* value, RecordFields fields)
{
    // The flag leaves as a byte that is exactly 0 or 1.
    return getFeature<GenApi::IBoolean>(camera, name, value, fields, "a boolean",
                                        [](uint8_t& out, bool v) { out = v ? 1 : 0; });
}

int32_t SetFloatFeature(CCameraInterface* camera, const char* name, double value, RecordFields fields)
{
    return setFeature<GenApi::IFloat>(camera, name, value, fields, "a float");
}

int32_t SetStringFeature(CCameraInterface* camera, const char* name, const char* value, RecordFields fields)
{
    // The text is converted before the lookup starts, outside the try in setFeature, so an
    // exception from the conversion itself reaches the caller.
    return setFeature<GenApi::IString>(camera, name, GenICam::gcstring(value), fields, "a string");
}

int32_t SetIntegerFeature(CCameraInterface* camera, const char* name, int64_t value, RecordFields fields)
{
    return setFeature<GenApi::IInteger>(camera, name, value, fields, "an integer");
}

int32_t SetBooleanFeature(CCameraInterface* camera, const char* name, bool value, RecordFields fields)
{
    return setFeature<GenApi::IBoolean>(camera, name, value, fields, "a boolean");
}

}  // namespace quon::genicam
