#pragma once
// The Ethernet PHYs of GigE boards (Marvell 88E series on boards 3650 and
// 3652), reached over MDIO through registers of the design: set-up and link
// state of each board port's PHY (MDIO PHY address = board port).
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <cstdint>
#include <mutex>

namespace quon::genicam {

class IPhyInterface {
public:
    virtual void Init(uint32_t port) = 0;
    virtual bool IsLinkUp(uint32_t port) = 0;
    // 10 << the PHY's speed field while there is a link, else 0.
    virtual int32_t GetLinkSpeed(uint32_t port) = 0;
    virtual ~IPhyInterface() = default;
};

class CPhyMarvel88E : public IPhyInterface {
public:
    CPhyMarvel88E(QHalDevice* device, HapDesign* hap);
    void Init(uint32_t port) override;
    bool IsLinkUp(uint32_t port) override;
    int32_t GetLinkSpeed(uint32_t port) override;

    // One MDIO access on the PHY selected last.
    void ReadRegister(uint32_t reg, uint16_t* value);
    void WriteRegister(uint32_t reg, uint16_t value);

    // Reads of the control register while its reset bit stays set, before
    // the set-up goes on without it (a PHY that never leaves reset).
    static constexpr int kResetChecks = 10;

private:
    void select(uint32_t port);
    void write(int32_t address, uint64_t value);
    QHalDevice* device_;
    HapDesign* hap_;
    // A selection and the accesses after it: the monitor and a caller's
    // thread read the link bits of different ports.
    std::mutex access_;
    int32_t mdioRd_ = 0, mdioWr_ = 0, mdioRegAddr_ = 0, mdioPhyAddr_ = 0, mdioReadReg_ = 0;
};

}  // namespace quon::genicam
