#pragma once
// Reading the description of one installed applet: an applet library is
// loaded and asked through its Info export, a hardware-applet file is opened
// through the hardware-applet runtime. Both run on the calling thread and
// take no lock; every Info call goes through the applet call guard.
#include "discovery/AppletRecord.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quon::runtime {

// The platform id this runtime asks designs about, and the name under which
// applet libraries (built for this platform) list it.
inline constexpr int DiscoveryPlatformId = 0x201;  // Linux, x86-64
inline constexpr const char* DiscoveryPlatformName = "Linux/x64";

// True when this runtime satisfies a design's required runtime version (null:
// none required). Versions are compared number by number ("5.10.0" is newer
// than "5.8.2-81495").
bool runtimeVersionSatisfies(const char* required);

// The file name without folder and, when it has one, without its extension.
std::string appletBaseName(const std::string& path);

// True when the real file behind path lies inside <installDir>/dll: only
// such libraries are loaded, so that a link placed in an applet folder cannot
// make discovery run code from elsewhere.
bool isInstalledAppletLibrary(const std::string& path, const char* installDir);

// Reads an applet library. Null when it cannot be loaded or has no Info
// export (nothing is recorded as last error then).
std::unique_ptr<AppletRecord> readDllAppletInfo(int32_t boardIndex, const std::string& path);

// The record of an applet library that cannot be read: path, file name with
// extension, time and size.
std::unique_ptr<AppletRecord> unreadableLibraryRecord(const std::string& path);

// Reads a hardware-applet file. Null when the hardware-applet runtime cannot
// open it (-100, also recorded as the thread's last error) or when it has no
// configuration id and the board type does not take such designs (-50, not
// recorded); failure, when not null, receives the code.
std::unique_ptr<AppletRecord> readHapAppletInfo(int32_t boardIndex, const std::string& path, int32_t boardType,
                                                int32_t* failure = nullptr);

// Stores the capability tags of an applet library in the record and derives
// capabilities and link aggregation from them.
void applyAppletTags(AppletRecord& record, std::string tags);

}  // namespace quon::runtime
