// The shared save in every place a user saves to, under every strain (see
// SavePlaces.h), with contents of three pages over an old file of less than
// one: in place too, a full disk and a size limit must fail before a byte
// changes. Whole and piece by piece, as the camera library and the applet
// write, and as a set of two files.
#include "FileReplace.h"
#include "FileSetReplace.h"
#include "ChildProcess.h"
#include "SavePlaces.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace quon::templates::platform;
using quon::testing::Kept;
using quon::testing::SaveExpectation;
using quon::testing::SaveKind;
using quon::testing::SavePlace;
using quon::testing::SaveStrain;

namespace {

const std::string threePages = [] {
    std::string text;
    while (text.size() < 3 * 4096)
        text += "line " + std::to_string(text.size()) + " of the new contents\n";
    return text;
}();
const GatheredText threePagesFile = GatheredText::fromWholeText(threePages);  // a constant: whole as it stands

int32_t codeOf(const FileWriteResult& result) { return result.ok() ? 0 : -result.error; }

int32_t saveWhole(const std::string& name) { return codeOf(replaceFile(name, threePagesFile)); }

int32_t savePieces(const std::string& name)
{
    FileReplacement file;
    if (const FileWriteResult opened = file.open(name); !opened.ok())
        return codeOf(opened);
    for (size_t at = 0; at < threePages.size(); at += 1000)
        file.write(GatheredText::fromWholeText(threePages.substr(at, 1000)));
    return codeOf(file.finish());
}

SaveExpectation expectation(SavePlace place, SaveStrain strain)
{
    if (place == SavePlace::Pipe)
        return {-ENXIO, Kept::Old};
    // Neither a new file beside it nor a write in place: nothing may change it.
    if (place == SavePlace::OthersReadOnlyShared)
        return {-EACCES, Kept::Old};
    switch (strain) {
    case SaveStrain::None: return {0, Kept::New};
    case SaveStrain::SizeLimit: return {-EFBIG, Kept::Old};
    case SaveStrain::FullDisk: return {-ENOSPC, Kept::Old};
    }
    return {0, Kept::New};
}

// A set of two: the file and its companion "saved.cfs" beside it (in the
// working folder where the file is a descriptor's name).
int32_t saveBoth(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos || name.rfind("/dev/", 0) == 0 ? "" : name.substr(0, slash + 1);
    const GatheredText other = GatheredText::fromWholeText("the companion's new contents\n");
    const FileSetResult saved = replaceFiles({{name, threePagesFile}, {folder + "saved.cfs", other}});
    return codeOf(saved.result);
}

SaveExpectation setExpectation(SavePlace place, SaveStrain strain)
{
    // Where the companion cannot be made or replaced, or the folder cannot
    // hold the set's record (the files alone are writable), only a strain met
    // first (by the file, written in place) says otherwise.
    if (quon::testing::isSetPlace(place) || place == SavePlace::FolderNotWritable)
        return {strain == SaveStrain::SizeLimit ? -EFBIG : strain == SaveStrain::FullDisk ? -ENOSPC : -EACCES,
                Kept::Old};
    // A set is saved only to files: a descriptor's name is refused before anything changes.
    if (place == SavePlace::Stdout)
        return {-EINVAL, Kept::Old};
    return expectation(place, strain);
}

const SaveKind kinds[] = {
    {"replaceFile", "saved.cfg", {}, nullptr, saveWhole, "/dev/stdout", false, nullptr, expectation},
    {"FileReplacement", "saved.cfg", {}, nullptr, savePieces, "/dev/fd/1", false, nullptr, expectation},
    {"replaceFiles", "saved.cfg", {"saved.cfs"}, nullptr, saveBoth, "/dev/stdout", false, nullptr, setExpectation},
};

}  // namespace

QUON_TEST_CHILD(file_replace_cell)
{
    return quon::testing::runSaveCell(kinds, std::size(kinds), args);
}

namespace {

TEST(FileReplaceTable, EverySaveLeavesTheOldBytesOrTheNewOnesInEveryPlace)
{
    quon::testing::expectEveryCellHolds("file_replace_cell", kinds, std::size(kinds));
}

}  // namespace
