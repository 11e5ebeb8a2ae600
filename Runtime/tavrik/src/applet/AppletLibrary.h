#pragma once
// Finding an applet library, opening it for a grabber and binding its entry
// points (the contract itself: tavrik5_applet.h).
//
// Applet libraries lie in <install>/dll/<board folder>/lib<name>.so. Names are
// resolved there; a path that names the library directly is taken only from
// the application's own argument. A path that comes out of a configuration
// file must lie under an applet folder of the installation, so that such a
// file cannot make the runtime run code from anywhere on the machine.
//
// Everything runs on the thread that opens the grabber, inside the board's
// opening lock; nothing here locks on its own.
#include "core/ZuControl.h"

#include <outside/quon_hal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quon::runtime {

class ServiceBoardGuard;

// True when the path is not null and names a file that opens for reading.
bool fileExists(const char* path);

// True when the applet argument names a hardware-applet file (".hap", any
// case, after the first character of the file name); everything else is an
// applet library.
bool isHardwareAppletFile(const char* argument);

// The file name of an applet library on this platform: "Zarnex_A1",
// "Zarnex_A1.dll" and "libZarnex_A1.so" all become "libZarnex_A1.so"; other
// extensions are kept ("a.b" becomes "liba.b.so").
std::string appletLibraryFileName(const char* name);

// <directory>/dll/<applet folder>/<file>, else the same in the board type's
// alternative folder, when the file exists. A C-heap text the caller frees,
// or null.
char* appletLibraryPath(const char* name, int32_t boardType, const char* directory);

// Where the applet argument of a grabber opening comes from.
enum class AppletSource {
    Caller,             // the application's own argument: a full path is used as given
    ConfigurationFile,  // a configuration file: paths must lie in an applet folder
};

// Resolves an applet library argument (a name or a path) to the file to load.
// 0 with the path; -101 for a path that does not exist; -2076 for a name that
// is found in no applet folder, for an empty argument, and for a path from a
// configuration file outside the applet folders; -110 for a board type of 0
// and the type itself for a negative one. Searches the installation
// directory, then $QUONDIR5_32, then $QUONDIR5.
int32_t locateAppletLibrary(const char* argument, QHalDevice* device, AppletSource source, std::string& path);

// Where locateAppletLibrary looks for a name on a board of the type, for the
// failure record of a name it does not find: "searched for lib<name>.so in "
// and the folders, each once, in the order they are searched.
std::string describeAppletSearch(const char* name, int32_t boardType);

// Opens the applet library at path for the grabber: loads it into
// control.appletLibrary, takes Info, Std_entry and Zu_FreeGrabber, checks the
// board type and the bitstream id, runs Std_entry with entryFlags (0 or 1)
// and fills appletObject, hapHandle, hapNotOwned, dmaCount and
// appletInitialised. 0, or -120, -2130, -2050, -102, or the code of a failed
// Std_entry (-2001 when it gives none, -99 for a fault), with the reason in
// errorText. Each code is also the calling thread's last error. boardGuard may
// be null (nothing to take from the generic service then).
int32_t openAppletLibrary(ZuControl& control, const char* path, uint32_t entryFlags, ServiceBoardGuard* boardGuard,
                          std::string& errorText);

// The bitstream id an applet library reports, asked without opening it for a
// grabber (the library is loaded for the question only). 0 with the id;
// -2076 when it cannot be loaded or has no Info; -102 when it has no id.
int32_t queryAppletBitstreamId(const char* path, std::string& id);

// Appends the full path of every file (not folder) in folder whose name
// matches the wildcard pattern ('*', '?'), in the order the directory gives.
void scanAppletDirectory(std::vector<std::string>& files, const char* folder, const char* pattern);

// The names of the optional entries in the order they are bound, and the slot
// each goes to.
struct OptionalEntry {
    const char* name;
    int slot;
};
extern const OptionalEntry optionalAppletEntries[40];

}  // namespace quon::runtime
