#pragma once
// The board's applet list for reconfiguration, made by applet discovery: the
// applets of the board's flash partitions that can be used now (source 0,
// mask 0x10).
//
//     quon::runtime::DiscoveredAppletList applets;
//     reconfigureBoard(boardIndex, record, bitstreamId, guard, context, &applets);
//
// One object serves one opening on one thread; it may be opened again after
// close().
#include "discovery/AppletIterator.h"
#include "hap/Reconfiguration.h"

#include <memory>
#include <string>

namespace quon::runtime {

class DiscoveredAppletList final : public hap::AppletList {
public:
    // installDir null: the installation directory of the library.
    explicit DiscoveredAppletList(const char* installDir = nullptr) : installDir_(installDir ? installDir : "") {}

    bool open(int32_t boardIndex) override;
    bool item(int32_t index, hap::FlashedApplet& applet) override;
    void close() override;

private:
    std::string installDir_;
    std::unique_ptr<AppletIterator> iterator_;
};

}  // namespace quon::runtime
