#pragma once
// A simulated Camera Link HS board for the port and controller tests: the
// quon_hal stand-in over a board of the simulator, with one of the two
// Camera Link HS designs loaded through the modrun stand-in.
//
// Boards: 0 (type 1874) a camera whose master link is on port 1 and whose
// extension link is on port 0, zipped description first; 1 (type 2657) a
// two-link camera with its master on port 0; 2 (type 2658) no camera; 3
// (type 1880) a one-link camera on port 0.
#include "outside/modrun.h"
#include "outside/quon_hal.h"
#include "quon_sim_clhs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quon::genicam::testing {

enum class Design { OwnGtxStatus, SharedGtxStatus };

class ClhsRig {
public:
    // Resets the board to its initial state and loads the design.
    explicit ClhsRig(uint32_t board, Design design = Design::OwnGtxStatus);
    ~ClhsRig();
    ClhsRig(const ClhsRig&) = delete;
    ClhsRig& operator=(const ClhsRig&) = delete;

    QHalDevice* device() const { return device_; }
    HapDesign* hap() const { return hap_; }
    uint32_t board() const { return board_; }
    int32_t reg(const std::string& name) const { return HapGetRegisterByName(hap_, name.c_str()); }
    uint64_t read(const std::string& name) const;
    void write(const std::string& name, uint64_t value) const;
    // The requests the camera link on a board port received, oldest first.
    std::vector<QuonSimClhsRequest> received(uint32_t port) const;
    QuonSimClhsLink link(uint32_t port) const;
    std::vector<uint8_t> cameraMemory(uint32_t port, uint64_t address, size_t size) const;

private:
    uint32_t board_;
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
};

inline uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace quon::genicam::testing
