/*
 * Holds two lookups by parameter id: one for the handlers that HandlerRegistration objects enter,
 * one for the rows of sdkParameters. Both maps are built on first use, so registrations in other
 * files work in whatever order static objects are initialised. Returned pointers refer to the
 * stored entries, not to copies.
 */
#include "ParameterHandlers.h"

#include "SdkParameters.h"

#include "NeverDestroyed.h"

#include <map>

namespace zarnex {
namespace {

using quon::templates::NeverDestroyed;

// Filled while the library is loaded, read-only afterwards.
std::map<int32_t, ParameterHandler>& handlers()
{
    static NeverDestroyed<std::map<int32_t, ParameterHandler>> table;
    return *table;
}

}  // namespace

HandlerRegistration::HandlerRegistration(std::initializer_list<ParameterHandler> list)
{
    for (const ParameterHandler& handler : list)
        handlers().emplace(handler.id, handler);
}

const ParameterHandler* findHandler(int32_t id)
{
    const auto& table = handlers();
    const auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

const SdkParameter* findSdkParameter(int32_t id)
{
    static const NeverDestroyed<std::map<int32_t, const SdkParameter*>> byId{[] {
        std::map<int32_t, const SdkParameter*> map;
        // If an id occurs twice, the first row wins.
        for (const SdkParameter& p : sdkParameters)
            map.emplace(p.id, &p);
        return map;
    }()};
    const auto it = byId->find(id);
    return it == byId->end() ? nullptr : it->second;
}

}  // namespace zarnex
