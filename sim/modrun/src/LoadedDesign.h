#pragma once
// A design loaded through one of the load entries: its document, the items
// the load kept, its parameter values and the C record (`QuonSimDesign`) that
// is the handle callers hold and the board model reads. Handles are looked up
// in a registry, so a stale or foreign pointer is refused, not followed.
#include "DesignDocument.h"
#include "ParameterStore.h"
#include "ModrunExports.h"
#include "quon_sim_modrun.h"
#include "quon_sim_design.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quon::sim::modrun {

class LoadedDesign {
public:
    LoadedDesign(std::shared_ptr<const DesignDocument> doc, std::string path, HapItemFilter filter);
    LoadedDesign(const LoadedDesign&) = delete;
    LoadedDesign& operator=(const LoadedDesign&) = delete;

    HapDesign* handle() { return reinterpret_cast<HapDesign*>(&record_); }
    const DesignDocument& doc() const { return *doc_; }
    const std::string& path() const { return path_; }
    ParameterStore& params() { return params_; }
    const ItemDef* item(uint32_t id) const;
    const std::vector<const ItemDef*>& items() const { return items_; }
    const std::vector<HapEventRecord>& events() const { return events_; }
    // Absolute folder of the design-tool runtime; empty when the design names
    // none or the installation is not known.
    const std::string& operatorDir() const { return operatorDir_; }

    // Writes a parameter and, when it drives a DMA channel, passes the new
    // frame settings to every board the design has been put on.
    int32_t setParameter(uint32_t index, int32_t type, const void* value, bool force = false);

    // The writes made through setParameter (not the design's own updates),
    // oldest first, for tests that check a sequence of design writes.
    std::vector<QuonSimParamWrite> writes() const;
    void clearWrites();
    // Boards (bit n: board n) the design was put on.
    uint64_t configuredBoards() const { return __atomic_load_n(&record_.configuredBoards, __ATOMIC_ACQUIRE); }

private:
    void publishFrames(uint32_t dma);
    void logWrite(uint32_t index);

    QuonSimDesign record_{};
    std::shared_ptr<const DesignDocument> doc_;
    std::string path_;
    std::vector<uint32_t> boardTypes_;
    std::vector<QuonSimRegister> registers_;
    std::vector<const ItemDef*> items_;
    std::vector<HapEventRecord> events_;
    std::vector<QuonSimEvent> boardEvents_;  // handed to the board with the design
    std::string operatorDir_;
    ParameterStore params_;
    mutable std::mutex writesMutex_;
    std::deque<QuonSimParamWrite> writes_;
};

// Live handles. Thread-safe.
namespace registry {
HapDesign* add(std::shared_ptr<LoadedDesign> design);
// Null for a handle that is not (or no longer) a loaded design.
std::shared_ptr<LoadedDesign> find(const void* handle);
bool remove(const void* handle);
}  // namespace registry

}  // namespace quon::sim::modrun
