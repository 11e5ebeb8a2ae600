/*
 * Finds a parameter's description and writes log records for the exports. A lookup asks the
 * applet's tree before the runtime's table, so an applet's entry hides a runtime entry with the
 * same id. Both write overloads end in emit, which puts the record together.
 */
#include "params/ParameterLookup.h"

#include "api/ExportFrame.h"
#include "params/ParameterInfoSearch.h"
#include "params/RuntimeParameterTable.h"

#include <tavrik5.h>

namespace quon::runtime {

const ParameterInfoNode* findParameterNode(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex)
{
    if (const ParameterInfoNode* tree = Zu_getParameterInfo(handle, dmaIndex))
        if (const ParameterInfoNode* node = findParameterInfoById(tree, id))
            return node;
    return findRuntimeParameterById(id);
}

int32_t parameterValueType(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex, int32_t& type)
{
    const ParameterInfoNode* node = findParameterNode(handle, id, dmaIndex);
    if (!node)
        return ZU_ERR_INVALID_PARAMETER;
    // Set only here: when no node is found, the caller's variable keeps its value.
    type = mapInfoTypeToParamType(node->kind);
    return 0;
}

void CallRecords::write(int level, const std::string& message) const noexcept { emit(level, nullptr, message); }

void CallRecords::write(int level, int32_t code, const std::string& message) const noexcept
{
    // Building the text can throw, and an exception leaving a noexcept function would end the
    // process; the record is dropped instead.
    try {
        const std::string error = ",error=" + std::to_string(code);
        emit(level, &error, message);
    } catch (...) {
    }
}

void CallRecords::emit(int level, const std::string* error, const std::string& message) const noexcept
{
    try {
        Logger& logger = getLibraryLogger();
        if (!logger.isEnabled(level))
            return;
        std::string text = "thread-id=" + std::to_string(templates::platform::currentThreadId());
        // Appended as is, so the formatter's text must bring its own leading separator.
        if (formatter_)
            text += formatter_();
        if (error)
            text += *error;
        writeRecord(logger, level, text + "|" + message);
    } catch (...) {
    }
}

}  // namespace quon::runtime
