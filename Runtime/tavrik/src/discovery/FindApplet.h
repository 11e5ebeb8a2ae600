#pragma once
// Which installed applet belongs to the design running on a board: the
// applet libraries of <install>/dll/<folder>/ are asked for their bitstream
// id first, then the hardware-applet files of <install>/Hardware Applets/
// <folder>/ are opened; each folder in name order, without sub-folders.
// Runs on the calling thread; takes no lock.
#include <string>

namespace quon::runtime {

// The path of the first applet whose bitstream id names the same design as
// boardId (braces added where missing, case ignored); empty when none does.
std::string findInstalledApplet(const char* installDir, const std::string& folder, const std::string& boardId);

}  // namespace quon::runtime
