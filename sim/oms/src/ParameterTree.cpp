// The design's parameter tree in the shared ParameterInfoNode layout: one
// category per design module, its parameters below with their full paths as
// names and their ids; the same tree on every DMA port.
#include "OmsApplet.h"

#include "quon_sim_modrun.h"

#include <cstdint>
#include <limits>

namespace quon::sim::oms {

namespace {

// Translates the design's access flags into those of the tree. A parameter with neither flag gets
// 0 and is still listed.
uint32_t accessOf(const QuonSimParamInfo& info)
{
    uint32_t access = 0;
    if (info.flags & QUON_SIM_PARAM_READABLE)
        access |= PARAMETER_INFO_READ;
    if (info.flags & QUON_SIM_PARAM_WRITABLE)
        access |= PARAMETER_INFO_WRITE;
    return access;
}

// Without a declared minimum the type's whole range applies. lowest() matters for double, where
// min() would be the smallest positive value.
template <typename T>
T lower(const QuonSimParamInfo& info)
{
    return (info.flags & QUON_SIM_PARAM_HAS_MIN) ? static_cast<T>(info.minimum) : std::numeric_limits<T>::lowest();
}

template <typename T>
T upper(const QuonSimParamInfo& info)
{
    return (info.flags & QUON_SIM_PARAM_HAS_MAX) ? static_cast<T>(info.maximum) : std::numeric_limits<T>::max();
}

// Picks the table call that matches the parameter's value type, 1 to 6 as in nativeType(). The
// integer types pass 1 where double passes 0, and a parameter of an unknown type is left out of
// the tree.
void addParameter(templates::patterns::ParameterInfoTable& table, ParameterInfoNode* category,
                  const QuonSimParamInfo& info, int32_t id, int32_t port)
{
    const char* name = info.fullName;
    const uint32_t access = accessOf(info);
    switch (info.type) {
    case 1:
        table.addInt32Parameter(category, name, name, lower<int32_t>(info), upper<int32_t>(info), 1, access, 0, 1,
                                nullptr, id, port);
        break;
    case 2:
        table.addUInt32Parameter(category, name, name, lower<uint32_t>(info), upper<uint32_t>(info), 1, access, 0, 1,
                                 nullptr, id, port);
        break;
    case 3:
        table.addInt64Parameter(category, name, name, lower<int64_t>(info), upper<int64_t>(info), 1, access, 0, 1,
                                nullptr, id, port);
        break;
    case 4:
        table.addUInt64Parameter(category, name, name, lower<uint64_t>(info), upper<uint64_t>(info), 1, access, 0, 1,
                                 nullptr, id, port);
        break;
    case 5:
        table.addDoubleParameter(category, name, name, lower<double>(info), upper<double>(info), 0, access, 0, 1,
                                 nullptr, id, port);
        break;
    case 6:
        table.addStringParameter(category, name, name, nullptr, access, 0, 1, nullptr, id, port);
        break;
    default:
        break;
    }
}

}  // namespace

// Builds the nodes once for each DMA port. The caller must hold mutex_, since tree_ is replaced
// here.
void OmsApplet::buildTree()
{
    auto table = std::make_unique<templates::patterns::ParameterInfoTable>(static_cast<int32_t>(dmaCount_));
    const int modules = HapGetNrOfModules(design_);
    for (int32_t port = 0; port < static_cast<int32_t>(dmaCount_); ++port) {
        for (int n = 0; n < modules; ++n) {
            const int module = HapGetModuleByNumber(design_, n);
            const int count = HapModuleGetParamCount(design_, module);
            // A module without parameters, or with a negative count, gets no category.
            if (count <= 0)
                continue;
            const char* moduleName = HapGetModuleFullName(design_, module);
            ParameterInfoNode* category =
                table->addCategory(port, nullptr, moduleName ? moduleName : "Module", moduleName);
            for (int k = 0; k < count; ++k) {
                const int index = HapModuleGetParam(design_, module, k);
                QuonSimParamInfo info{};
                // A parameter is skipped when its index is negative, its info cannot be read or it
                // has no name, which the tree needs.
                if (index >= 0 && QuonSimDesignParamInfo(design_, index, &info) == 0 && info.fullName)
                    addParameter(*table, category, info, OMS_ID_DESIGN_BASE + index, port);
            }
        }
        // Comes after the port's last node, once its categories and parameters are complete.
        table->lockPort(port);
    }
    // Stored only when complete: if an allocation throws earlier, tree_ stays null and the next
    // request starts afresh.
    tree_ = std::move(table);
}

// Builds the tree on the first valid request. The lock spans test and build, so two threads cannot
// build it at once.
const ParameterInfoNode* OmsApplet::parameterTree(uint32_t dma)
{
    if (!validDma(dma)) {
        fail(-61);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    if (!tree_)
        buildTree();
    return tree_->getPortInfo(static_cast<int32_t>(dma));
}

}  // namespace quon::sim::oms
