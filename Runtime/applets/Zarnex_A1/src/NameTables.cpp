// The applet's name, id and event tables, built once at start-up: its own
// parameters, the design's registers ("DRA_", with direct register access)
// and selected design parameters ("DOMA_", from inspect.conf or
// QUON_ENABLE_DOMA).
#include "SdkParameters.h"
#include "ZuOmWrapperImpl.h"

#include <outside/modrun.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>

namespace zarnex {

bool isTrueWord(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "yes" || text == "true" || text == "on" || text == "1";
}

namespace {

bool isDesignValueKind(uint32_t kind)
{
    return kind == 1 || kind == 3 || kind == 5 || kind == 6 || kind == 9 || kind == 11 || kind == 12;
}

}  // namespace

// Switches every design parameter of the lower handle's tree on in the
// applet's section (in memory only).
void ZuOmWrapperImpl::selectAllDesignParameters()
{
    std::deque<const ParameterInfoNode*> queue;
    if (const ParameterInfoNode* root = queryRuntimeParameterInfo())
        queue.push_back(root);
    while (!queue.empty()) {
        const ParameterInfoNode* node = queue.front();
        queue.pop_front();
        if (node->kind != 0)
            continue;
        const auto& category = node->value.category;
        for (int32_t i = 0; i < category.childCount && category.children; ++i) {
            const ParameterInfoNode* child = category.children[i];
            if (!child)
                continue;
            if (child->kind == 0)
                queue.push_back(child);
            else if (isDesignValueKind(child->kind) && child->name && *child->name)
                inspectConf_.set(moduleName_ + "::" + child->name, "On");
        }
        if (node->next && node->next->kind == 0)
            queue.push_back(node->next);
    }
}

// The selected keys of the applet's section with their OM ids, in key order.
// A path the design does not know (no id, or a negative code) is left out.
std::vector<std::pair<std::string, int32_t>> ZuOmWrapperImpl::selectedDesignParameters()
{
    std::vector<std::pair<std::string, int32_t>> selected;
    for (const std::string& key : inspectConf_.getSectionKeys(moduleName_)) {
        if (!isTrueWord(inspectConf_.get(moduleName_ + "::" + key)))
            continue;
        const int32_t id = getOmIdByName(key.c_str());
        if (id > 0)
            selected.emplace_back(key, id);
    }
    return selected;
}

void ZuOmWrapperImpl::buildNameTables()
{
    if (const char* doma = std::getenv("QUON_ENABLE_DOMA"); doma && isTrueWord(doma))
        selectAllDesignParameters();

    dmaProcessByIndex_[0] = 0;
    for (const SdkParameter& p : sdkParameters)
        parameterIdsByName_[p.name] = p.id;

    // Registers by their number in modrun's list.
    std::vector<std::string> registerNames;
    if (registerAccessEnabled()) {
        const int count = modrunRegisterCount(getDesignHandle());
        for (int n = 1; n <= count; ++n) {
            const char* name = modrunRegisterName(getDesignHandle(), n);
            if (!name)
                continue;  // a register without a name cannot be addressed by one
            const int number = modrunRegisterIndexByName(getDesignHandle(), name);
            parameterIdsByName_["DRA_" + std::string(name)] = 1000000 + number;
            designRegisters_.insert(number);
            registerNames.push_back("DRA_" + std::string(name));
        }
    }

    const auto selected = selectedDesignParameters();
    for (const auto& [path, id] : selected) {
        domaIdsByName_["DOMA_" + path] = 2000000 + id;
        domaOmIds_.insert(id);
    }

    int32_t index = 0;
    for (const SdkParameter& p : sdkParameters)
        parameterNamesByIndex_[index++] = p.name;
    for (const std::string& name : registerNames)
        parameterNamesByIndex_[index++] = name;
    for (const auto& entry : selected)
        parameterNamesByIndex_[index++] = "DOMA_" + entry.first;

    for (const SdkParameter& p : sdkParameters)
        parameterDescriptions_[p.name] = p.description;

    int eventCount = 0;
    while (eventCount < 64 && modrunEventByIndex(getDesignHandle(), eventCount))
        ++eventCount;
    uint64_t mask = 1;
    for (int i = 0; i < eventCount; ++i, mask <<= 1) {
        const HapEventRecord* event = modrunEventByIndex(getDesignHandle(), i);
        if (event && event->kind == HAP_EVENT_KIND_USER && event->name) {
            eventMasksByName_[event->name] = mask;
            eventNamesByMask_[mask] = event->name;
        }
    }
}

}  // namespace zarnex
