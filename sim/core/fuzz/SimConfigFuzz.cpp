// Board descriptions ($QUON_SIM_CONFIG): a refusal comes with a message; an
// accepted description places its cameras on connectors the board has.
#include "BoardConfig.h"
#include "FuzzSupport.h"
#include "quon_sim_cxp.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    // The bytes go in with their length, so zero bytes inside the input reach the parser and no
    // terminator is needed.
    const auto cfg = quon::sim::parseSimConfig(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!cfg) {
        QUON_FUZZ_CHECK(!error.empty(), "a refusal without a message");
        return 0;
    }
    for (const auto& b : cfg->boards) {
        QUON_FUZZ_CHECK(b.cxpPorts <= QUON_SIM_CXP_PORTS, "more connectors than the board model holds");
        for (const auto& c : b.cameras) {
            // The link kind picks the count that bounds the connectors, which are numbered from 0:
            // with 4 of them, port 3 passes and 4 fails. With a count of 0, any camera on that
            // kind of link fails the check.
            const uint32_t ports = c.link == "clhs" ? quon::sim::clhsPortsOfType(b.type)
                                   : c.link == "cl" ? b.clPorts
                                                    : b.cxpPorts;
            QUON_FUZZ_CHECK(c.port < ports, "a camera beside the connectors");
            for (uint32_t p : c.linkPorts)
                QUON_FUZZ_CHECK(p < ports, "a camera link beside the connectors");
        }
    }
    return 0;
}
