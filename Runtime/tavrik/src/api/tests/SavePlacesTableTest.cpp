// Every save of the runtime in every place a user saves to, under every
// strain: the user's own folder, a file of a foreign group, a hard link, a
// symbolic link, a folder the user may not write, another user's file in a
// sticky folder, /dev/stdout and a pipe with no reader; with no failure, a
// file-size limit between the old and the new length (SIGXFSZ at its
// default) and a full disk. Each cell runs as uid 65534 where the test runs as
// root, and must leave the old bytes or the new ones (as its code says), the
// process alive, and nothing beside the file. A configuration is a set of
// two files: where its .mfs cannot be made or replaced, both stay old.
#include "OpenGrabber.h"
#include "ChildProcess.h"
#include "SavePlaces.h"

#include <quon_field_parameter.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <string>

using quon::testing::Kept;
using quon::testing::SaveExpectation;
using quon::testing::SaveKind;
using quon::testing::SavePlace;
using quon::testing::SaveStrain;
using quon::testing::TestDesign;

namespace {

Zu_Struct_s* grabber = nullptr;

std::function<bool()> opening(TestDesign design)
{
    return [design] {
        grabber = design == TestDesign::Zarnex
                      ? Zu_InitEx("Zarnex_A1", 0, 0)
                      : Zu_InitEx(quon::testing::testDesignArgument(design).c_str(), 0, 0);
        return grabber != nullptr;
    };
}

void closing()
{
    Zu_FreeGrabber(grabber);
    grabber = nullptr;
}

// The code of a failed save of each kind: a failure on the way (full disk,
// size limit) and a destination that does not open (a pipe with no reader).
struct Codes {
    int32_t failed;
    int32_t notOpened;
};

// A save in a plain file: the new bytes, or the failure's code and the old ones.
SaveExpectation inAFile(SaveStrain strain, Codes codes)
{
    return strain == SaveStrain::None ? SaveExpectation{0, Kept::New} : SaveExpectation{codes.failed, Kept::Old};
}

const SaveKind kinds[] = {
    {"Zu_saveConfig, applet library", "saved.mcf", {"saved.mfs"}, opening(TestDesign::Zarnex),
     [](const std::string& name) { return Zu_saveConfig(grabber, name.c_str()); }, "/dev/stdout", false, closing,
     [](SavePlace place, SaveStrain strain) {
         // The applet saves only to names that contain ".mcf": /dev/stdout is refused.
         if (place == SavePlace::Stdout)
             return SaveExpectation{-5001, Kept::Old};
         // A configuration is saved only to files: a pipe is refused before the applet writes.
         if (place == SavePlace::Pipe)
             return SaveExpectation{-101, Kept::Old};
         // The .mcf or the .mfs cannot be made or replaced, or the folder cannot hold the pair's
         // record: neither file changes.
         if (quon::testing::isSetPlace(place) || place == SavePlace::OthersReadOnlyShared ||
             place == SavePlace::FolderNotWritable)
             return SaveExpectation{-5001, Kept::Old};
         return inAFile(strain, {-5001, -101});
     }},
    {"Zu_saveConfig, design", "saved.mcf", {"saved.mfs"}, opening(TestDesign::QuadDmaEvents),
     [](const std::string& name) { return Zu_saveConfig(grabber, name.c_str()); }, "/dev/stdout", false, closing,
     [](SavePlace place, SaveStrain strain) {
         // A name without an ending has no field-parameter file beside it:
         // the configuration is written, then -101.
         if (place == SavePlace::Stdout)
             return strain == SaveStrain::None ? SaveExpectation{-101, Kept::New} : SaveExpectation{-101, Kept::Old};
         if (place == SavePlace::Pipe || quon::testing::isSetPlace(place) || place == SavePlace::OthersReadOnlyShared ||
             place == SavePlace::FolderNotWritable)
             return SaveExpectation{-101, Kept::Old};
         return inAFile(strain, {-101, -101});
     }},
    {"Zu_saveFieldParameterToFile", "saved.mfs", {}, opening(TestDesign::Zarnex),
     [](const std::string& name) {
         return Zu_saveFieldParameterToFile(grabber, quon::testing::firstFieldParameter(grabber), 0, name.c_str());
     },
     "/dev/stdout", true, closing,
     [](SavePlace place, SaveStrain strain) {
         // The name must end in ".mfs": /dev/stdout is refused.
         if (place == SavePlace::Stdout)
             return SaveExpectation{-101, Kept::Old};
         if (place == SavePlace::Pipe || place == SavePlace::OthersReadOnlyShared)
             return SaveExpectation{-101, Kept::Old};
         return inAFile(strain, {-5001, -101});
     }},
};

}  // namespace

QUON_TEST_CHILD(save_cell)
{
    return quon::testing::runSaveCell(kinds, std::size(kinds), args);
}

namespace {

TEST(SavePlacesTable, EverySaveLeavesTheOldBytesOrTheNewOnesInEveryPlace)
{
    quon::testing::expectEveryCellHolds("save_cell", kinds, std::size(kinds));
}

}  // namespace
