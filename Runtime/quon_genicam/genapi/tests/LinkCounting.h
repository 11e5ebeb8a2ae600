#pragma once
// Counts of one register, L, that stands for everything a count is about:
// the reads the node map makes of it on a camera, and the loader's view of
// the same description, each node's value weighing the reads of L it takes.
#include "CameraMemory.h"
#include "CountingPort.h"
#include "DescriptionText.h"
#include "EngineDevice.h"
#include "EngineNodeMap.h"
#include "GenApi.h"
#include "RegisterDescriptionCheck.h"
#include "ValueLinks.h"

#include <arv.h>

#include <string>
#include <vector>

namespace quon::genicam::testing {

inline constexpr int64_t kLinkedAt = 0x1000;

// The registers a counted description adds to its nodes: L, and W, where a
// chain's value lands.
inline std::string CountedRegisters()
{
    return RegisterText("IntReg", "L", "0x1000") + RegisterText("IntReg", "W", "0x200");
}

// A node map on a camera whose port counts reads by address, L at
// kLinkedAt holding linkedValue; the register cache off, so that every read
// reaches the port.
struct CountingCamera {
    CountingCamera(const std::string& xml, uint32_t linkedValue) : port(memory)
    {
        memory.Set32BE(kLinkedAt, linkedValue);
        map._LoadXMLFromString(xml.c_str());
        dynamic_cast<GenApi::engine::EngineNodeMap&>(*map._Ptr()).DisableRegisterCache();
        map._Connect(&port, "Device");
    }
    int ReadsOfL() { return port.readsAt[kLinkedAt]; }

    CameraMemory memory{0x2000};
    CountingPort port;
    GenApi::CNodeMapRef map;
};

class LoaderWeights {
public:
    explicit LoaderWeights(const std::string& xml)
        : hidden_(GenApi::engine::RequireRegisterDescription(xml.data(), xml.size())),
          device_(GenApi::engine::NewPortDevice()),
          gc_(arv_gc_new(device_, xml.data(), xml.size())),
          links_(gc_, hidden_)
    {
        const uint32_t linked = links_.IndexOf(arv_gc_get_node(gc_, "L"));
        readsOfL_.resize(links_.Count());
        for (uint32_t i = 0; i < links_.Count(); ++i)
            readsOfL_[i] = links_.TimesRead(i, linked);
    }
    ~LoaderWeights()
    {
        g_object_unref(gc_);
        g_object_unref(device_);
    }
    LoaderWeights(const LoaderWeights&) = delete;
    LoaderWeights& operator=(const LoaderWeights&) = delete;

    const GenApi::engine::ValueLinks& Links() const { return links_; }
    // By node index: the reads of L the node's value takes.
    const std::vector<uint64_t>& ReadsOfL() const { return readsOfL_; }
    // The index of the node named, an enumeration's entry of owner too (the
    // engine knows an entry through its enumeration only); kNone if none.
    uint32_t IndexOf(const std::string& name, const char* owner = nullptr) const
    {
        ArvGcNode* node = arv_gc_get_node(gc_, name.c_str());
        if (!node && owner)
            for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(arv_gc_get_node(gc_, owner)));
                 child && !node; child = arv_dom_node_get_next_sibling(child))
                if (ARV_IS_GC_ENUM_ENTRY(child) && name == arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(child)))
                    node = ARV_GC_NODE(child);
        return node ? links_.IndexOf(node) : GenApi::engine::ValueLinks::kNone;
    }

private:
    GenApi::engine::UnseenInDocument hidden_;
    ArvDevice* device_;
    ArvGc* gc_;
    GenApi::engine::ValueLinks links_;
    std::vector<uint64_t> readsOfL_;
};

}  // namespace quon::genicam::testing
