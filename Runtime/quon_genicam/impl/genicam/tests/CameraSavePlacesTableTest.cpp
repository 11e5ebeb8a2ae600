// The camera library's saves (the board's configuration, the camera's
// parameters, the link profile) through their exports in every place a user
// saves to, under every strain (see SavePlaces.h): each cell leaves the old
// bytes or the new ones, as its code says, and nothing beside the file.
#include "CxpBringUpRig.h"
#include "SavePlaces.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quon::genicam::testing {
namespace {

using quon::testing::Kept;
using quon::testing::SaveExpectation;
using quon::testing::SaveKind;
using quon::testing::SavePlace;
using quon::testing::SaveStrain;

// The four-connector board with four one-link cameras, camera 1 connected.
struct CameraBoard {
    CameraBoard() : sim{kQuadC, writeDiscoveryDesign("SavePlaces", 0x3210, 0), 2660}
    {
        for (int i = 0; i < 4; ++i)
            QHalCameraCtrlSetPortPowerState(sim.device(), i, 2);
        grabber.device = sim.device();
        grabber.hapHandle = sim.hap();
        ready = Qgc_initBoardEx(&grabber, 0, &board, 0xF, 0) == 0 && Qgc_scanPorts(board, 0xF, 0, 0) == 0 &&
                Qgc_getCameraByIndex(board, 1, &camera) == 0 && Qgc_connectCamera(camera) == 0;
    }
    ~CameraBoard() { Qgc_freeBoard(board); }

    Board sim;
    Zu_Struct_s grabber{};
    QgcBoardHandle* board = nullptr;
    QgcCameraHandle* camera = nullptr;
    bool ready = false;
};

std::unique_ptr<CameraBoard> opened;

bool opening()
{
    opened = std::make_unique<CameraBoard>();
    return opened->ready;
}

void closing() { opened.reset(); }

// The code of a failed save: a failure on the way (full disk, size limit),
// and a destination that does not open (a pipe with no reader, another
// user's read-only file in a folder the user may not write).
template <int32_t failed, int32_t notOpened>
SaveExpectation expect(SavePlace place, SaveStrain strain)
{
    if (place == SavePlace::Pipe || place == SavePlace::OthersReadOnlyShared)
        return {notOpened, Kept::Old};
    return strain == SaveStrain::None ? SaveExpectation{0, Kept::New} : SaveExpectation{failed, Kept::Old};
}

// The link profile is shorter than the old file: a size limit between the
// two lengths lets it through, but for output after the program's own.
SaveExpectation expectShorter(SavePlace place, SaveStrain strain)
{
    if (strain == SaveStrain::SizeLimit && place != SavePlace::Stdout)
        strain = SaveStrain::None;
    return expect<-1006, -1006>(place, strain);
}

const SaveKind kinds[] = {
    {"Qgc_SaveBoardConfiguration", "saved.xml", {}, opening,
     [](const std::string& name) { return Qgc_SaveBoardConfiguration(opened->board, name.c_str()); }, "/dev/stdout",
     false, closing, expect<-1006, -1006>},
    {"Qgc_StoreLowLevelLinkProfile", "saved.txt", {}, opening,
     [](const std::string& name) { return Qgc_StoreLowLevelLinkProfile(opened->board, name.c_str()); },
     "/dev/stdout", false, closing, expectShorter},
    {"Qgc_SaveCameraParameters", "saved.txt", {}, opening,
     [](const std::string& name) { return Qgc_SaveCameraParameters(opened->camera, name.c_str()); }, "/dev/stdout",
     false, closing, expect<-1999, -1003>},
};

}  // namespace
}  // namespace quon::genicam::testing

QUON_TEST_CHILD(camera_save_cell)
{
    using quon::genicam::testing::kinds;
    return quon::testing::runSaveCell(kinds, std::size(kinds), args);
}

namespace {

TEST(CameraSavePlacesTable, EverySaveLeavesTheOldBytesOrTheNewOnesInEveryPlace)
{
    using quon::genicam::testing::kinds;
    quon::testing::expectEveryCellHolds("camera_save_cell", kinds, std::size(kinds));
}

}  // namespace
