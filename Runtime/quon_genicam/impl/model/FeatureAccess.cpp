#include "FeatureAccess.h"

#include "LibraryLogger.h"
#include "Logging.h"
#include "ModelCodes.h"

#include <exception>

namespace quon::genicam {

namespace {

using tools::logging::LevelError;

int32_t fail(int32_t code, const RecordFields& fields, const std::string& message)
{
    tools::logging::Logger& logger = getLibraryLogger();
    if (logger.isEnabled(LevelError))
        logger.log(LevelError, tools::logging::threadRecord(fields ? fields() : std::string(), message));
    return code;
}

template <class T>
int32_t lookup(CCameraInterface* camera, const char* name, GenApi::CPointer<T>* node, const RecordFields& fields)
{
    if (!camera)
        return fail(kInvalidCamera, fields, "Invalid camera handle");
    if (!name || !*name)
        return fail(kInvalidFeature, fields, "Invalid feature name");
    if (!node)
        return fail(kInvalidNodePointer, fields, "Invalid value pointer");
    GenApi::CNodeMapRef* map = camera->GetNodeMap();
    if (!map)
        return fail(kNoNodeMap, fields, "Failed to get camera node map");
    GenApi::INode* found = map->_GetNode(name);
    *node = static_cast<GenApi::IBase*>(found);
    if (!node->IsValid())
        return fail(kInvalidFeature, fields, std::string("Failed to get feature ") + name);
    return kOk;
}

template <class T, class Value, class Store>
int32_t getFeature(CCameraInterface* camera, const char* name, Value* value, const RecordFields& fields, Store store)
{
    if (!value)
        return fail(kOutOfRange, fields, "Invalid value pointer");
    GenApi::CPointer<T> node;
    if (int32_t result = lookup(camera, name, &node, fields); result != kOk)
        return result;
    try {
        if (node->GetAccessMode() == GenApi::WO)
            return fail(kFeatureWriteOnly, fields, "Value is write only");
        store(*value, node->GetValue(false, false));
        return kOk;
    } catch (...) {
        return fail(kException, fields,
                    std::string("Exception while getting feature ") + name + ": " + CurrentExceptionText());
    }
}

template <class T, class Value>
int32_t setFeature(CCameraInterface* camera, const char* name, const Value& value, const RecordFields& fields)
{
    GenApi::CPointer<T> node;
    if (int32_t result = lookup(camera, name, &node, fields); result != kOk)
        return result;
    try {
        if (node->GetAccessMode() == GenApi::RO)
            return fail(kFeatureReadOnly, fields, std::string("Feature ") + name + " is read only");
        node->SetValue(value, true);
        return kOk;
    } catch (...) {
        return fail(kException, fields,
                    std::string("Exception while setting feature ") + name + ": " + CurrentExceptionText());
    }
}

}  // namespace

std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

int32_t GetBooleanNode(CCameraInterface* camera, const char* name, GenApi::CBooleanPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields);
}

int32_t GetCommandNode(CCameraInterface* camera, const char* name, GenApi::CCommandPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields);
}

int32_t GetEnumerationNode(CCameraInterface* camera, const char* name, GenApi::CEnumerationPtr* node,
                           RecordFields fields)
{
    return lookup(camera, name, node, fields);
}

int32_t GetIntegerNode(CCameraInterface* camera, const char* name, GenApi::CIntegerPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields);
}

int32_t GetStringNode(CCameraInterface* camera, const char* name, GenApi::CStringPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields);
}

int32_t GetFloatNode(CCameraInterface* camera, const char* name, GenApi::CFloatPtr* node, RecordFields fields)
{
    return lookup(camera, name, node, fields);
}

int32_t GetFloatFeature(CCameraInterface* camera, const char* name, double* value, RecordFields fields)
{
    return getFeature<GenApi::IFloat>(camera, name, value, fields, [](double& out, double v) { out = v; });
}

int32_t GetIntegerFeature(CCameraInterface* camera, const char* name, int64_t* value, RecordFields fields)
{
    return getFeature<GenApi::IInteger>(camera, name, value, fields, [](int64_t& out, int64_t v) { out = v; });
}

int32_t GetBooleanFeature(CCameraInterface* camera, const char* name, uint8_t* value, RecordFields fields)
{
    return getFeature<GenApi::IBoolean>(camera, name, value, fields,
                                        [](uint8_t& out, bool v) { out = v ? 1 : 0; });
}

int32_t SetFloatFeature(CCameraInterface* camera, const char* name, double value, RecordFields fields)
{
    return setFeature<GenApi::IFloat>(camera, name, value, fields);
}

int32_t SetStringFeature(CCameraInterface* camera, const char* name, const char* value, RecordFields fields)
{
    return setFeature<GenApi::IString>(camera, name, GenICam::gcstring(value), fields);
}

int32_t SetIntegerFeature(CCameraInterface* camera, const char* name, int64_t value, RecordFields fields)
{
    return setFeature<GenApi::IInteger>(camera, name, value, fields);
}

int32_t SetBooleanFeature(CCameraInterface* camera, const char* name, bool value, RecordFields fields)
{
    return setFeature<GenApi::IBoolean>(camera, name, value, fields);
}

}  // namespace quon::genicam
