// The scan of one board's applets: installed files, bootstrap designs and
// flash partitions, marked for the board and sorted.
#include "discovery/AppletIterator.h"

#include "GenericException.h"
#include "InstallDir.h"
#include "InterProcessLock.h"
#include "HalCalls.h"
#include "LockWait.h"
#include "TweakProperties.h"
#include "applet/BoardChecks.h"
#include "applet/CompareNoCase.h"
#include "boards/BoardTypes.h"
#include "core/ApiThreadState.h"
#include "core/HalRefusals.h"
#include "discovery/AppletReaders.h"
#include "discovery/AppletRecordCache.h"

#include <tavrik5_errors.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

namespace quon::runtime {

namespace fs = std::filesystem;
using Records = std::vector<std::unique_ptr<AppletRecord>>;

namespace {

constexpr std::size_t BoardIdLength = 63;  // characters of the board's active id that count

// A refusal of the board met anywhere in the scan: the scan ends with its
// code (its cause noted where it was met, while the device is still open)
// rather than list what it could not read.
struct ScanRefused {
    int32_t code;
};

// Throws instead of returning a refusal, so callers use the value unchecked. The code is worked
// out here because unwinding closes the device.
int32_t infoInt(QHalDevice* device, const char* key)
{
    const HalResult<int32_t> n = templates::hal::boardInfoInt(device, key);
    if (!n.ok())
        throw ScanRefused{halRefusalCode(n.refusal(), device)};
    return n.value();
}

// A null text without a refusal becomes an empty string. The result is a copy, independent of the
// pointer the board call returned.
std::string infoText(QHalDevice* device, const char* key)
{
    const HalResult<const char*> text = templates::hal::boardInfoString(device, key);
    if (!text.ok())
        throw ScanRefused{halRefusalCode(text.refusal(), device)};
    return text.value() ? text.value() : "";
}

// Holds the device reference for the length of a scan and gives it back on every way out,
// exceptions included. When the constructor throws, the destructor does not run, so nothing is put
// back that was never obtained. The device can be null without a refusal; the user has to check
// for it.
struct BoardDevice {
    explicit BoardDevice(int32_t index) : opened(templates::hal::getDevice(index))
    {
        if (!opened.ok())
            throw ScanRefused{halRefusalCode(opened.refusal())};
        device = opened.value();
    }
    ~BoardDevice()
    {
        if (device)
            (void)templates::hal::putDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
    }
    BoardDevice(const BoardDevice&) = delete;
    BoardDevice& operator=(const BoardDevice&) = delete;
    HalResult<QHalDevice*> opened;
    QHalDevice* device = nullptr;
};

struct BoardFacts {
    int32_t type = 0;
    std::string activeId;
    int32_t fixedMajor = 0;
    int32_t fixedMinor = 0;
};

BoardFacts readBoardFacts(QHalDevice* device)
{
    BoardFacts facts;
    facts.type = infoInt(device, "board/type");
    // The board's active id as a 63-character buffer holds it.
    facts.activeId = infoText(device, "applet/uuid").substr(0, BoardIdLength);
    facts.fixedMajor = infoInt(device, "fixed/major");
    // A negative minor counts as 0, so a design that needs minor 0 still fits when the major
    // agrees.
    facts.fixedMinor = std::max(infoInt(device, "fixed/minor"), 0);
    return facts;
}

bool equalNoCase(const std::string& a, const std::string& b) { return compareNoCase(a.c_str(), b.c_str()) == 0; }

// Adds one record for each library path found, readable or not. Failures are cached as well, so a
// library that cannot be read is not loaded again until its time or size changes.
void readLibraries(Records& files, int32_t boardIndex, const char* directory, const std::string& folder)
{
    const fs::path appletFolder = fs::path(directory) / "dll" / folder;
    std::vector<std::string> paths;
    scanAppletFolder(paths, appletFolder.string() + "/", "lib.*\\.so", true);
    for (const std::string& path : paths) {
        std::unique_ptr<AppletRecord> record = appletRecordCache().read(path);
        if (!record) {
            // The location is checked before loading, because loading already runs the library's
            // code. A library that fails the check is still listed, through the unreadable record
            // below.
            if (isInstalledAppletLibrary(path, directory))
                record = readDllAppletInfo(boardIndex, path);
            if (!record)
                record = unreadableLibraryRecord(path);
            appletRecordCache().store(path, *record);
        }
        files.push_back(std::move(record));
    }
}

// Unlike libraries, a design that cannot be read is left out of the list. It is not cached either,
// so the next scan tries it again.
void readDesigns(Records& files, int32_t boardIndex, int32_t boardType, const fs::path& folder)
{
    std::vector<std::string> paths;
    scanAppletFolder(paths, folder.string() + "/", ".*\\.hap", true);
    for (const std::string& path : paths) {
        std::unique_ptr<AppletRecord> record = appletRecordCache().read(path);
        if (!record) {
            record = readHapAppletInfo(boardIndex, path, boardType);
            if (!record)
                continue;
            appletRecordCache().store(path, *record);
        }
        files.push_back(std::move(record));
    }
}

// Waits while another process reconfigures a board; reads whether
// reconfiguration is enabled under the same lock.
bool reconfigurationEnabled(bool askSetting)
{
    // Taken before askSetting is looked at, so the wait happens even when the setting is not
    // needed. A failure to take the lock lies outside the try below and ends the scan.
    templates::platform::InterProcessLock lock("quon_reconfiguration_lock", true);
    templates::patterns::InterProcessLockGuard guard(&lock);
    if (!askSetting)
        return false;
    try {
        return templates::platform::readTweakBool("Global::EnableReconfig");
    } catch (const std::exception&) {
        return false;  // an unreadable setting leaves reconfiguration off
    }
}

bool hasAll(uint64_t flags, uint64_t bits) { return (flags & bits) == bits; }

// For boards handled without partitions: every file has to be loaded, and partition keeps the
// value it came with.
void markWithoutPartitions(Records& files, const BoardFacts& board)
{
    using namespace appletflags;
    for (auto& r : files) {
        if (hasAll(r->flags, RunsOnPlatform | Installed | RuntimeFits | FixedVersionFits))
            r->flags |= Usable;
        r->flags |= LoadFromFile;
        if (equalNoCase(r->bitstreamId, board.activeId))
            r->flags |= Active;
    }
}

std::string boardText(QHalDevice* device, const std::string& key) { return infoText(device, key.c_str()); }

// Pairs every partition that has an id with every file that fits it. Each pair gives a copy of the
// file's record for the partition list, and the copy's flags are merged back into the file's
// record. Files must already carry Installed and FixedVersionFits, since Usable depends on them.
void matchPartitions(Records& files, Records& partitions, QHalDevice* device, const BoardFacts& board,
                     bool reconfigurable)
{
    using namespace appletflags;
    const int32_t count = infoInt(device, "board/partitions/count");
    // With a single partition the cold-boot index is not asked for; partition 0 is taken.
    const int32_t coldboot = count > 1 ? infoInt(device, "board/partitions/coldboot") : 0;
    const int32_t warmboot = infoInt(device, "board/partitions/warmboot");
    for (int32_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const std::string uuid = boardText(device, "board/partitions/uuid/" + n);
        if (uuid.empty())
            continue;
        const std::string appId = boardText(device, "board/partitions/appuuid/" + n);
        const std::string name = boardText(device, "board/partitions/dname/" + n);
        const int32_t version = infoInt(device, ("board/partitions/version/" + n).c_str());
        const int32_t revision = infoInt(device, ("board/partitions/revision/" + n).c_str());
        uint64_t partFlags = i == coldboot ? ColdBoot : 0;
        // Both conditions are needed: when partitions 0 and 1 hold the same design and the
        // warm-boot index is 1, only partition 1 is marked active.
        if (i == warmboot && equalNoCase(uuid, board.activeId))
            partFlags |= Active;

        bool ownApplet = false;
        for (auto& r : files) {
            // A generic applet fits every partition. Otherwise the bitstream id decides when the
            // file has one, and the design id counts only when it has none: a file with a
            // different bitstream id is no match even if its design id agrees.
            const bool matches = (r->capabilities & appletcaps::Generic) ||
                                 (!r->bitstreamId.empty() && equalNoCase(r->bitstreamId, uuid)) ||
                                 (r->bitstreamId.empty() && !r->designId.empty() && equalNoCase(r->designId, appId));
            if (!matches)
                continue;
            auto p = std::make_unique<AppletRecord>(*r);
            // The file's record may have gathered Active and ColdBoot from an earlier partition
            // through the merge below. They are cleared here so that, for a file matching
            // partitions 0 (cold boot) and 1, the copy for 1 is not marked cold boot.
            p->flags = (r->flags & ~(Active | ColdBoot)) | partFlags;
            p->partition = i;
            p->flags |= equalNoCase(r->designId, appId) ? InPartition : LoadFromFile;
            // The running design is usable as it is; any other needs a board that may be
            // reconfigured.
            if (hasAll(p->flags, Read | RunsOnPlatform | Installed | RuntimeFits | FixedVersionFits) &&
                ((p->flags & Active) || reconfigurable))
                p->flags |= Usable;
            ownApplet = ownApplet || (p->flags & InPartition);
            // The last match wins: a file matching partitions 0 and 2 ends with 2, while its
            // copies keep 0 and 2.
            r->partition = i;
            r->flags |= p->flags;
            partitions.push_back(std::move(p));
        }
        // No copy carries InPartition, so the partition is listed from what the board itself
        // reports. This record lacks Read and RunsOnPlatform and never gets Usable, so a mask
        // asking for one of them drops it.
        if (!ownApplet) {
            auto p = std::make_unique<AppletRecord>();
            p->bitstreamId = uuid;
            p->designId = appId;
            p->baseName = name;
            // -1 leaves the record's default of 0.
            if (version != -1)
                p->designVersion = version;
            if (revision != -1)
                p->designRevision = revision;
            p->partition = i;
            p->flags = partFlags | InPartition;
            partitions.push_back(std::move(p));
        }
    }
}

// Opens the board, reads the files for its type, marks them, then filters and sorts. Source 0
// lists partitions, 1 files, 2 files plus bootstrap designs. The iterator is touched only at the
// end, so a scan that fails earlier leaves its contents alone.
int32_t scan(AppletIterator& iterator, int32_t boardIndex, int32_t source, int32_t mask, const char* installDir)
{
    BoardDevice board(boardIndex);
    if (!board.device)
        return ZU_ERR_INVALID_BOARD_NUMBER;
    const BoardFacts facts = readBoardFacts(board.device);
    const char* directory = installDir ? installDir : templates::platform::getInstallDir();
    if (!directory)
        return recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
    const fs::path install(directory);
    const std::string folder = getBoardAppletFolder(facts.type);

    Records files, partitions;
    readLibraries(files, boardIndex, directory, folder);
    readDesigns(files, boardIndex, facts.type, install / "Hardware Applets" / folder);
    if (source == 2)
        readDesigns(files, boardIndex, facts.type, install / "firmware" / folder / "bootstrap");
    // Cached records come without these flags, so they are set anew for this board, before the
    // matching that reads them.
    for (auto& r : files) {
        r->flags |= appletflags::Installed;
        // The major must be equal and the board's minor at least the design's: a design for 7.2
        // fits a board with 7.5, but not 7.1 or 8.0.
        if (!r->needsFixedVersion || (r->fixedMajor == facts.fixedMajor && r->fixedMinor <= facts.fixedMinor))
            r->flags |= appletflags::FixedVersionFits;
    }

    const bool partitioned = normaliseBoardType(facts.type);
    // The board is asked only when partitioned; on others a refused query would end the scan for a
    // value nobody needs.
    const bool askSetting = partitioned && infoInt(board.device, "board/reconfigurable") == 1;
    const bool reconfigurable = reconfigurationEnabled(askSetting);
    // Runs for file sources too, because the files get their partition, Active and Usable marks
    // from it.
    if (partitioned)
        matchPartitions(files, partitions, board.device, facts, reconfigurable);
    else
        markWithoutPartitions(files, facts);

    // On a board without partitions, source 0 leaves an empty list and a count of 0.
    Records& chosen = source == 0 ? partitions : files;
    Records items;
    // A record must have all bits of the mask: 0x11 asks for Read and Usable together, and 0 lets
    // everything through.
    for (auto& r : chosen)
        if ((r->flags & static_cast<uint64_t>(mask)) == static_cast<uint64_t>(mask))
            items.push_back(std::move(r));
    auto order = source == 0 ? &sortPartitionRecords : &sortFileRecords;
    // Being stable, the sort keeps records that compare equal in the order they were collected,
    // libraries before designs.
    std::stable_sort(items.begin(), items.end(),
                     [order](const auto& a, const auto& b) { return order(*a, *b); });
    // Counted before the move below hands the records over.
    const int32_t count = static_cast<int32_t>(items.size());
    iterator.assign(std::move(items), boardIndex, facts.type);
    return count;
}

}  // namespace

// Returns the number of applets listed, or an error code. By the time a handler runs, unwinding
// has given the device back, so handlers work only with what the exception carries.
int32_t scanBoardApplets(AppletIterator& iterator, int32_t boardIndex, int32_t source, int32_t mask,
                         const char* installDir)
{
    // A negative mask would be sign-extended to 64 bits and ask for flags that do not exist.
    if (boardIndex < 0 || source < 0 || source > 2 || mask < 0)
        return ZU_ERR_INVALID_PARAMETER;
    // Nothing may leave the scan: a lock that cannot be opened, a folder that
    // cannot be read or memory that runs out end it with a code.
    // A failure with a code of its own answers that code, its cause kept for
    // the export's record.
    try {
        return scan(iterator, boardIndex, source, mask, installDir);
    } catch (const ScanRefused& e) {
        return e.code;
    } catch (const templates::platform::LockHolderStopped& e) {
        noteFailureCause(e.what());
        return ZU_ERR_BOARD_LOCKED;
    } catch (const std::system_error& e) {
        // A named lock in use by processes of another PID namespace.
        noteFailureCause(e.what());
        return e.code() == std::error_code(EUSERS, std::generic_category()) ? ZU_ERR_BOARD_LOCKED : ZU_ERR_INTERNAL;
    } catch (const GenericException& e) {
        // A code of 0 or more would read as a count of applets, so it is replaced.
        return e.code() < 0 ? e.code() : ZU_ERR_INTERNAL;
    } catch (const std::bad_alloc&) {
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
        noteFailureCause(e.what());
        return ZU_ERR_INTERNAL;
    } catch (...) {
        return ZU_ERR_INTERNAL;
    }
}

}  // namespace quon::runtime
