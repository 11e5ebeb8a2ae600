#pragma once
// The places a user saves to and the strains a save meets there, for one
// table of every save kind: each cell runs in a child process of its own (a
// file-size limit, a mount and the user's identity are the process's), as
// the user uid 65534 where the test runs as root, and answers whether the
// file afterwards holds the old bytes or the new ones, nothing else.
//
// A cell builds its place in a small tmpfs of its own (a private mount
// namespace, so nothing is left when it ends), makes a reference save first
// to learn the new bytes, then saves under the strain and compares.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quon::testing {

enum class SavePlace {
    OwnFolder,          // the user's file in the user's folder
    ForeignGroup,       // the user's own file whose group the user is not in
    HardLink,           // a file with a second name
    SymbolicLink,       // saved through a link to the file
    FolderNotWritable,  // the user's file in root's folder
    StickyOthersFile,   // another user's writable file in a sticky folder
    Stdout,             // /dev/stdout going to a file that holds output
    Pipe,               // a FIFO that no one reads
    OthersReadOnlyFile,     // another user's read-only file in the user's folder: replaced as the user's own
    OthersReadOnlyShared,   // another user's read-only file in root's folder: nothing may change it
    // A set of files (a kind with companions): the user's file is writable in
    // root's folder (where the test is no root, its own folder made
    // read-only), and its first companion cannot be made or replaced there.
    CompanionNotThere,      // no companion, none can be made
    OthersCompanion,        // another user's companion (0644)
    ReadOnlyOwnCompanion,   // the user's own read-only companion (0444)
};
enum class SaveStrain { None, SizeLimit, FullDisk };

inline constexpr SavePlace allSavePlaces[] = {
    SavePlace::OwnFolder,         SavePlace::ForeignGroup,     SavePlace::HardLink, SavePlace::SymbolicLink,
    SavePlace::FolderNotWritable, SavePlace::StickyOthersFile, SavePlace::Stdout,   SavePlace::Pipe,
    SavePlace::OthersReadOnlyFile, SavePlace::OthersReadOnlyShared,
    SavePlace::CompanionNotThere, SavePlace::OthersCompanion,  SavePlace::ReadOnlyOwnCompanion};

// The places of a set: only kinds with companions meet them (the others skip).
inline bool isSetPlace(SavePlace place)
{
    return place == SavePlace::CompanionNotThere || place == SavePlace::OthersCompanion ||
           place == SavePlace::ReadOnlyOwnCompanion;
}
inline constexpr SaveStrain allSaveStrains[] = {SaveStrain::None, SaveStrain::SizeLimit, SaveStrain::FullDisk};

const char* describe(SavePlace place);
const char* describe(SaveStrain strain);

// What a cell must see: the call's code and which bytes the file holds.
enum class Kept { New, Old };
struct SaveExpectation {
    int32_t code;
    Kept kept;
};

struct SaveKind {
    const char* name;
    // The file's name in its folder ("saved.mcf"); the names a save also
    // makes beside it ("saved.mfs") may be there afterwards. In the places of
    // a set, the first companion holds its old bytes (or is not there) where
    // the file keeps its old ones, and the new ones where it gets new ones.
    std::string fileName;
    std::vector<std::string> companions;
    // Runs once in the cell's child, as root, before anything else (opens a grabber).
    std::function<bool()> setUp;
    // Saves to `name` (relative to the working folder, or /dev/stdout); answers the code.
    std::function<int32_t(const std::string& name)> save;
    // The name the save is given for a place reached by a descriptor's name.
    std::string stdoutName = "/dev/stdout";
    // The save keeps what the old file holds besides its own part, after it
    // (a field parameter's file keeps the other sections).
    bool keepsOtherText = false;
    // Runs after the save, as root.
    std::function<void()> tearDown;
    // The code and the bytes of a cell. A full disk may also be met by a save
    // that fits in the blocks the old file holds: that is the New outcome with 0.
    std::function<SaveExpectation(SavePlace, SaveStrain)> expect;
};

// In the cell's child: builds the place under `work`, saves, compares.
// Answers 0 when the cell holds, 1 when not (what differed on stderr),
// skippedExitCode with the reason on stdout where the machine does not allow
// the cell (a place that needs root, a tmpfs that cannot be mounted).
int runSaveCell(const SaveKind& kind, SavePlace place, SaveStrain strain, const std::string& work);

// The child routine's body: the cell of `kinds` that the arguments name.
int runSaveCell(const SaveKind* kinds, size_t count, const std::vector<std::string>& args);

// The test's body: every kind x place x strain, each in a child running the
// routine `routine` (registered with QUON_TEST_CHILD to call the form
// above), expected to hold; a cell that blocks is ended after a bound.
void expectEveryCellHolds(const std::string& routine, const SaveKind* kinds, size_t count);

}  // namespace quon::testing
