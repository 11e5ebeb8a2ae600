/*
 * Forwards node map calls to one engine map, which exists only once a description has been loaded.
 * Before that, connecting or looking up a node throws, while invalidating does nothing.
 */
#include "GenApi.h"

#include "EngineNodeMap.h"

namespace GenApi {

CNodeMapRef::CNodeMapRef(const gcstring& deviceName) : deviceName_(deviceName) {}

CNodeMapRef::~CNodeMapRef() = default;

void CNodeMapRef::_LoadXMLFromString(const gcstring& xml)
{
    if (map_)
        throw GenICam::RuntimeException("Node map already created");
    // map_ is set only after the engine map is fully built, so a description that throws here
    // leaves it empty and another load can be tried.
    map_ = std::make_unique<engine::EngineNodeMap>(deviceName_, xml.c_str(), xml.length());
}

bool CNodeMapRef::_Connect(IPort* port, const gcstring& portName)
{
    if (!map_)
        throw GenICam::AccessException("Feature not present (reference not valid)");
    return map_->Connect(port, portName);
}

INode* CNodeMapRef::_GetNode(const gcstring& name) const
{
    if (!map_)
        throw GenICam::AccessException("Feature not present (reference not valid)");
    return map_->GetNode(name);
}

void CNodeMapRef::_InvalidateNodes() const
{
    if (map_)
        map_->InvalidateNodes();
}

IEnumeration& IEnumeration::operator=(const gcstring& symbolic)
{
    // The name is resolved before anything is set, so an unknown one throws and leaves the value
    // as it was.
    IEnumEntry* entry = GetEntryByName(symbolic);
    if (!entry)
        throw GenICam::InvalidArgumentException("Enumeration has no entry '" + symbolic.str() + "'");
    SetIntValue(entry->GetValue());
    return *this;
}

}  // namespace GenApi
