/*
 * Searches an installation folder by folder for the first file whose bitstream id matches the
 * board's. Libraries and hardware-applet files go through the same sorted listing and the same
 * comparison; they differ in how the id is obtained, by a query to the library or from the loaded
 * design.
 */
#include "discovery/FindApplet.h"

#include "ModrunBinding.h"
#include "applet/AppletLibrary.h"
#include "applet/BoardChecks.h"
#include "discovery/AppletReaders.h"

#include <outside/modrun.h>

#include <algorithm>
#include <vector>

namespace quon::runtime {

namespace {

std::vector<std::string> folderEntries(const std::string& folder, const char* pattern)
{
    std::vector<std::string> paths;
    scanAppletDirectory(paths, folder.c_str(), pattern);
    std::sort(paths.begin(), paths.end());  // the first match must not depend on the file system
    return paths;
}

// A null id counts as no match, so callers may pass on the result of a lookup unchecked.
bool sameDesign(const std::string& boardId, const char* id)
{
    std::string ignored;
    return id && compareBitstreamIds(boardId.c_str(), id, ignored);
}

}  // namespace

std::string findInstalledApplet(const char* installDir, const std::string& folder, const std::string& boardId)
{
    const std::string root = installDir ? installDir : "";
    for (const std::string& path : folderEntries(root + "/dll/" + folder + "/", "lib*.so")) {
        std::string id;
        // The order of the tests matters: a library is queried only once its location is accepted,
        // and id is compared only if the query returned 0.
        if (isInstalledAppletLibrary(path, installDir) && queryAppletBitstreamId(path.c_str(), id) == 0 &&
            sameDesign(boardId, id.c_str()))
            return path;
    }
    for (const std::string& path : folderEntries(root + "/Hardware Applets/" + folder + "/", "*.hap")) {
        HapDesign* design = HapLoadHapFileWithType(path.c_str(), 0, 0);
        if (!design)
            continue;
        const void* id = HapGetUserInfoByName(design, HAP_INFO_BITSTREAM_ID);
        // Compared before the unload, because id was obtained from the loaded design.
        const bool matches = sameDesign(boardId, static_cast<const char*>(id));
        HapUnloadHapFile(design);
        if (matches)
            return path;
    }
    return {};
}

}  // namespace quon::runtime
