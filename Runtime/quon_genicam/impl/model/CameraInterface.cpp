/*
 * Holds one camera's description text, turns it into a node map bound to the master port, and
 * answers for the camera's links, identity and named properties. The text comes from the port, a
 * file or SetXml; BuildNodeMap parses it and either installs a new map or drops map and text
 * together. The node-map mutex is not taken here, so a caller that shares the camera between
 * threads has to hold it around connects and disconnects. Identity texts are copied from the port
 * into the string cache before they are handed out. Property reads are answered from tables here,
 * while property writes become one word for the controller.
 */
#include "CameraInterface.h"
#include "ReadBounds.h"
#include "FileSizeLimit.h"

#include "DescriptionSize.h"
#include "FeatureAccess.h"
#include "ForkSafety.h"
#include "Logging.h"
#include "ModelCodes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace quon::genicam {

namespace {

// Guards the casts to size_t in Link: a negative index would otherwise turn into a huge one. With
// four links, 0 to 3 pass and 4 does not.
bool validLink(int32_t link)
{
    return link >= 0 && link < CCameraInterface::kMaxLinks;
}

// Reads a whole regular file; a code of the camera model on failure.
int32_t readWholeFile(const char* fileName, std::string& text)
{
    if (!fileName)
        return kFileOpenFailed;
    FILE* file = quon::templates::platform::openReadStream(fileName, quon::templates::platform::kCameraDescription, "rb");
    if (!file)
        return kFileOpenFailed;
    int32_t result = kOk;
    // A plain file within its bound (openReadStream): its length is its end.
    const long fileSize = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    // The second seek matters as much as the first: without going back to the start, fread would
    // begin at the end and read nothing.
    if (fileSize < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        result = kFileOpenFailed;
    } else if (fileSize == 0) {
        result = kInvalidArgument;
    } else {
        // A byte past the longest description at most: the node map refuses
        // a longer one, and the rest of the file is never held.
        const size_t length = static_cast<size_t>(std::min<long>(fileSize, long{GenApi::kMostDescriptionBytes} + 1));
        try {
            // The buffer has its full size before the read, so a file that shrank since it was
            // measured shows up as a short count and fails instead of passing on trailing zeros.
            std::string bytes(length, '\0');
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
                result = kFileReadFailed;
            } else {
                text = GenApi::DescriptionText(bytes.data(), bytes.size());
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory is answered with the same code as a short read, so the stream
            // below is still closed and no exception leaves with it open.
            result = kFileReadFailed;
        }
    }
    (void)quon::templates::platform::closeStream(file);  // read only
    return result;
}

}  // namespace

// Both pointers are kept without ownership and may be null; the methods that need one test it
// first. The fork generation is recorded now so that IsInherited can compare it later.
CCameraInterface::CCameraInterface(IPortInterface* masterPort, IControllerInterface* controller)
    : masterPort_(masterPort), controller_(controller), forkGeneration_(templates::platform::forkGeneration())
{
}

CCameraInterface::~CCameraInterface() = default;

// A forked child holds a copy of this object with the parent's number in it, while the platform's
// current number has moved on; a difference therefore means the object was made before the fork.
bool CCameraInterface::IsInherited() const { return forkGeneration_ != templates::platform::forkGeneration(); }

tools::logging::Logger& CCameraInterface::GetLogger()
{
    // Looked up on the first call and remembered, so later calls cost one pointer test.
    if (!logger_)
        logger_ = &tools::logging::Logging::getLogger("quon.genicam.QGCCameraInterface");
    return *logger_;
}

// The one way into the link table from an index: null for an index outside it, which setters take
// as nothing to do and readers report as kOutOfRange.
LinkEntry* CCameraInterface::Link(int32_t link)
{
    return validLink(link) ? &links_[static_cast<size_t>(link)] : nullptr;
}

const LinkEntry* CCameraInterface::Link(int32_t link) const
{
    return validLink(link) ? &links_[static_cast<size_t>(link)] : nullptr;
}

void CCameraInterface::SetLinkBoardPort(int32_t link, int32_t value)
{
    // A bad link or a value outside 0 to 3 is dropped without a word and the entry keeps what it
    // had, so -1 cannot be written back to mark a port as unset.
    if (LinkEntry* entry = Link(link); entry && value >= 0 && value < kMaxLinks)
        entry->boardPort = value;
}

void CCameraInterface::SetLinkAppletPort(int32_t link, int32_t value)
{
    if (LinkEntry* entry = Link(link); entry && value >= 0 && value < kMaxLinks)
        entry->appletPort = value;
}

void CCameraInterface::SetLinkAppletLinkIndex(int32_t link, int32_t value)
{
    if (LinkEntry* entry = Link(link); entry && value >= 0 && value < kMaxLinks)
        entry->appletLinkIndex = value;
}

void CCameraInterface::SetLinkAppletMasterId(int32_t link, int32_t value)
{
    // Unlike the port and index setters, the master id is stored whatever its value, since it is
    // not an index into a table of four.
    if (LinkEntry* entry = Link(link))
        entry->appletMasterId = value;
}

// Generates the four readers with one order of checks: the link first, then the pointer. A bad
// link with a null pointer thus gives kOutOfRange, not kNullValue. An entry never set reads as -1
// with kOk.
#define QUON_LINK_READER(Name, field)                                    \
    int32_t CCameraInterface::Name(int32_t link, int32_t* value) const   \
    {                                                                    \
        const LinkEntry* entry = Link(link);                             \
        if (!entry)                                                      \
            return kOutOfRange;                                          \
        if (!value)                                                      \
            return kNullValue;                                           \
        *value = entry->field;                                           \
        return kOk;                                                      \
    }
QUON_LINK_READER(GetLinkBoardPort, boardPort)
QUON_LINK_READER(GetLinkAppletPort, appletPort)
QUON_LINK_READER(GetLinkAppletMasterId, appletMasterId)
QUON_LINK_READER(GetLinkAppletLinkIndex, appletLinkIndex)
#undef QUON_LINK_READER

int32_t CCameraInterface::SetNrOfLinks(int32_t count)
{
    // A count, not an index, so kMaxLinks itself is allowed here although validLink refuses it.
    if (count < 0 || count > kMaxLinks)
        return kOutOfRange;
    nrOfLinks_ = count;
    return kOk;
}

const char* CCameraInterface::CacheString(const std::string& text)
{
    std::lock_guard guard(cacheMutex_);
    // Inserting a text that is already there returns the existing element, so equal texts share
    // one pointer. Set nodes do not move on later inserts, which keeps the returned pointer good.
    return stringCache_.insert(text).first->c_str();
}

bool CCameraInterface::IsLinkConnected() const
{
    return masterPort_ && masterPort_->IsConnected();
}

bool CCameraInterface::HasLinkSignal() const
{
    return masterPort_ && masterPort_->HasLinkSignal();
}

bool CCameraInterface::IsTransceiverLocked() const
{
    return masterPort_ && masterPort_->IsTransceiverLocked();
}

int32_t CCameraInterface::Connect()
{
    if (!masterPort_)
        return kConnectFailed;
    // A description already held, from LoadXml, SetXml or an earlier connect, is used as it is;
    // the port is asked only when there is none. The fetch goes to a local, so a failed one leaves
    // the member untouched.
    if (description_.empty()) {
        std::string fetched;
        if (int32_t result = masterPort_->LoadXML(fetched, 0); result != kOk)
            return result;
        description_ = std::move(fetched);
    }
    return BuildNodeMap();
}

int32_t CCameraInterface::ConnectWithExternalXml(const char* fileName)
{
    std::string text;
    // When the file cannot be read, the present description, node map and flag all stay as they
    // were; only a file that was read replaces them.
    if (int32_t result = readWholeFile(fileName, text); result != kOk)
        return result;
    // The description is the file's text up to its first zero byte (its
    // zero padding is dropped already): text after one is left unread, and
    // the record says so.
    if (const size_t zero = text.find('\0'); zero != std::string::npos) {
        // The record is written before the text is cut because it needs the old length: 100 bytes
        // with the zero at 40 give 100 - 40 - 1 = 59 bytes not read.
        tools::logging::Logger& logger = GetLogger();
        if (logger.isEnabled(tools::logging::LevelWarning))
            logger.log(tools::logging::LevelWarning,
                       tools::logging::threadRecord("", "Description file '" + std::string(fileName) +
                                                            "' holds a zero byte at byte " + std::to_string(zero) +
                                                            ": the " + std::to_string(text.size() - zero - 1) +
                                                            " bytes after it are not read"));
        text.resize(zero);
    }
    description_ = std::move(text);
    if (!masterPort_) {
        // Without a port there is nothing to connect to, so the text just stored is dropped again
        // along with an older node map.
        SetGenICamConnected(false);
        return kConnectFailed;
    }
    return BuildNodeMap();
}

// Parses description_ and connects the result to the master port under the name "Device". The new
// map is built aside, so the member never holds a half-loaded one. On failure the old map and the
// description go too, which makes the next Connect fetch the text afresh.
int32_t CCameraInterface::BuildNodeMap()
{
    auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
    bool connected = false;
    try {
        map->_LoadXMLFromString(GenICam::gcstring(description_));
        connected = map->_Connect(masterPort_, "Device");
    } catch (...) {
        // Faulty descriptions and engine failures of every kind end the same;
        // the record says what the description did wrong.
        connected = false;
        tools::logging::Logger& logger = GetLogger();
        if (logger.isEnabled(tools::logging::LevelError))
            logger.log(tools::logging::LevelError,
                       tools::logging::threadRecord("", "Camera description refused: " + CurrentExceptionText()));
    }
    if (!connected) {
        map.reset();
        SetGenICamConnected(false);
        return kConnectFailed;
    }
    // Replacing the pointer destroys the previous map, and node pointers taken from it go stale.
    // The flag follows last, so it is not raised before the new map is in place.
    nodeMap_ = std::move(map);
    genicamConnected_ = true;
    return kOk;
}

// Only replaces the text; the node map in use stays until Connect is called, which then parses
// this repaired text instead of fetching its own.
int32_t CCameraInterface::LoadXml()
{
    if (!masterPort_)
        return kConnectFailed;
    std::string fetched;
    if (int32_t result = masterPort_->LoadXML(fetched, 0); result != kOk)
        return result;
    description_ = std::move(fetched);
    // Some cameras ship an empty tooltip written with blanks inside the end
    // tag, which the GenICam parser rejects; blank it out.
    static constexpr char kEmptyToolTip[] = "<ToolTip>< / ToolTip>";
    constexpr size_t kLength = sizeof kEmptyToolTip - 1;
    // The pattern is 21 characters long, so a text of 20 or fewer cannot contain it. Replacing it
    // with 21 blanks keeps the length and the position of what follows.
    if (description_.size() > 20)
        if (size_t at = description_.find(kEmptyToolTip); at != std::string::npos)
            description_.replace(at, kLength, kLength, ' ');
    return kOk;
}

void CCameraInterface::SetGenICamConnected(bool connected)
{
    // With true only the flag changes: no map is built, so the flag alone does not prove that
    // GetNodeMap returns one.
    if (!connected) {
        nodeMap_.reset();
        description_.clear();
    }
    genicamConnected_ = connected;
}

// Lowers the flag and nothing else. The node map and description stay, so nodes in use on another
// thread are not freed, and a later Connect parses the held text again.
int32_t CCameraInterface::SetDisconnected()
{
    genicamConnected_ = false;
    return kOk;
}

int32_t CCameraInterface::GetXml(char* buffer, uint32_t* length) const
{
    if (!length)
        return kInvalidArgument;
    if (description_.size() > std::numeric_limits<uint32_t>::max())
        return kOutOfRange;
    const auto size = static_cast<uint32_t>(description_.size());
    if (!buffer) {
        *length = size;
        return kOk;
    }
    // A buffer of exactly the text's size is accepted but gets no terminating zero. For a 10-byte
    // text, a length of 10 copies 10 bytes, 11 also sets buffer[10] to zero, and both report 10.
    // When the buffer is too small, the length is left unchanged.
    if (*length < size)
        return kOutOfRange;
    std::memcpy(buffer, description_.data(), size);
    // A terminating zero where the buffer has room for it, so that a caller
    // who treats the buffer as a C string stays inside it.
    if (*length > size)
        buffer[size] = '\0';
    *length = size;
    return kOk;
}

int32_t CCameraInterface::SetXml(const char* text)
{
    if (!text)
        return kInvalidArgument;
    return SetXml(std::string_view(text));
}

int32_t CCameraInterface::SetXml(std::string_view text)
{
    // Takes effect at the next Connect; the present node map is not touched. An empty text makes
    // that Connect fetch from the port.
    description_.assign(text);
    return kOk;
}

// Returns the camera's single snapshot, which the next call rewrites in place. The port's own
// texts last only until it sets them again, hence the copies through CacheString. mutex_ is held
// while cacheMutex_ is taken, so the two must not be locked the other way round.
CameraIdentitySnapshot* CCameraInterface::GetCameraInfo()
{
    std::lock_guard guard(mutex_);
    if (!masterPort_)
        return &snapshot_;
    snapshot_ = CameraIdentitySnapshot{};
    if (ICameraInfo* info = masterPort_->GetCameraInfo()) {
        snapshot_.vendorName = CacheString(info->GetVendorName());
        snapshot_.modelName = CacheString(info->GetModelName());
        snapshot_.familyName = CacheString(info->GetFamilyName());
        snapshot_.deviceVersion = CacheString(info->GetDeviceVersion());
        snapshot_.firmwareVersion = CacheString(info->GetFirmwareVersion());
        snapshot_.manufacturerInfo = CacheString(info->GetManufacturerInfo());
        snapshot_.serialNumber = CacheString(info->GetSerialNumber());
        snapshot_.userId = CacheString(info->GetUserId());
    }
    return &snapshot_;
}

int32_t CCameraInterface::UpdateCameraInfo()
{
    // The same mutex as in GetCameraInfo, so the port does not rewrite the user id while that
    // method copies it. The snapshot shows the new id only after GetCameraInfo runs again.
    std::lock_guard guard(mutex_);
    if (!masterPort_ || !masterPort_->RereadsUserId())
        return kNotImplemented;
    masterPort_->ReadUserId();
    return kOk;
}

// The shared checks of both property calls, in a fixed order that decides the code when several
// things are wrong. kOk also promises a non-null master port, which the callers then dereference.
int32_t CCameraInterface::CheckPropertyArgs(const void* value, int32_t type) const
{
    if (!value)
        return kNullValue;
    if (type != PropertyInt32)
        return kWrongPropertyType;
    if (!masterPort_)
        return kNoMasterPort;
    return kOk;
}

int32_t CCameraInterface::GetProperty(const char* name, void* value, int32_t type, void* extra)
{
    if (!name)
        return kUnknownProperty;
    // May still be null here; it is dereferenced only after CheckPropertyArgs has passed.
    IPortInterface* port = masterPort_;
    // Properties of the camera as a whole.
    struct CameraProperty {
        const char* name;
        uint32_t (*read)(CCameraInterface&, IPortInterface&);
    };
    static const CameraProperty cameraProperties[] = {
        {"STREAMPACKETSIZE", [](CCameraInterface&, IPortInterface& p) { return uint32_t(p.GetStreamPacketSize()); }},
        {"CONTROLPACKETSIZE", [](CCameraInterface&, IPortInterface& p) { return uint32_t(p.GetControlPacketSize()); }},
        {"LINKSPEED", [](CCameraInterface&, IPortInterface& p) { return uint32_t(p.GetLinkSpeed()); }},
        {"DISCOVERYSPEED", [](CCameraInterface& c, IPortInterface&) { return uint32_t(c.discoverySpeed_); }},
        {"CONNECTED", [](CCameraInterface&, IPortInterface& p) { return uint32_t(p.IsConnected() ? 1 : 0); }},
        {"MASTERPORT", [](CCameraInterface&, IPortInterface& p) { return uint32_t(p.GetPortIndex()); }},
        {"MASTERID", [](CCameraInterface&, IPortInterface& p) { return LinkMasterId(p.GetCameraLinkId()); }},
        {"NROFLINKS", [](CCameraInterface& c, IPortInterface&) { return uint32_t(c.nrOfLinks_); }},
        {"ISGENICAMCONNECTED", [](CCameraInterface& c, IPortInterface&) { return uint32_t(c.genicamConnected_); }},
        {"ISTRANSCEIVERLOCKED",
         [](CCameraInterface&, IPortInterface& p) { return uint32_t(p.IsTransceiverLocked() ? 1 : 0); }},
    };
    // The name is matched first, case-sensitively, so an unknown name gives kUnknownProperty even
    // when the value pointer or type is wrong too.
    for (const CameraProperty& property : cameraProperties) {
        if (std::strcmp(name, property.name) != 0)
            continue;
        if (int32_t check = CheckPropertyArgs(value, type); check != kOk)
            return check;
        *static_cast<uint32_t*>(value) = property.read(*this, *port);
        return kOk;
    }
    // Properties of one link; the extra pointer holds the link index.
    struct LinkProperty {
        const char* name;
        uint32_t (*read)(const LinkEntry&, int32_t link);
    };
    static const LinkProperty linkProperties[] = {
        {"APPLETMASTERID", [](const LinkEntry& e, int32_t) { return uint32_t(e.appletMasterId); }},
        {"MASTERLINK", [](const LinkEntry&, int32_t link) { return uint32_t(link == 0 ? 1 : 0); }},
        {"EXTENSIONLINK", [](const LinkEntry&, int32_t link) { return uint32_t(link != 0 ? 1 : 0); }},
        {"ZUPORT", [](const LinkEntry& e, int32_t) { return uint32_t(e.boardPort); }},
        {"APPLETPORT", [](const LinkEntry& e, int32_t) { return uint32_t(e.appletPort); }},
        {"APPLETLINKORDERINDEX", [](const LinkEntry& e, int32_t) { return uint32_t(e.appletLinkIndex); }},
    };
    for (const LinkProperty& property : linkProperties) {
        if (std::strcmp(name, property.name) != 0)
            continue;
        if (int32_t check = CheckPropertyArgs(value, type); check != kOk)
            return check;
        if (!extra)
            return kNullValue;
        // Values go out as unsigned 32-bit words: a link port never set, held as -1, is read as
        // 4294967295.
        const int32_t link = *static_cast<const int32_t*>(extra);
        const LinkEntry* entry = Link(link);
        if (!entry)
            return kOutOfRange;
        *static_cast<uint32_t*>(value) = property.read(*entry, link);
        return kOk;
    }
    return kUnknownProperty;
}

int32_t CCameraInterface::SetProperty(const char* name, void* value, int32_t type, void*)
{
    if (!name)
        return kUnknownProperty;
    // Picks how the value is packed into the link configuration word. LINKCONFIG passes it
    // unchanged, LINKSPEED keeps the low 24 bits, and NROFLINKS moves its low four bits to bits 24
    // to 27, so 4 becomes 0x04000000. The bits a name does not cover are sent as zero.
    uint32_t (*toLinkConfig)(uint32_t) = nullptr;
    if (std::strcmp(name, "LINKCONFIG") == 0)
        toLinkConfig = [](uint32_t v) { return v; };
    else if (std::strcmp(name, "LINKSPEED") == 0)
        toLinkConfig = [](uint32_t v) { return v & 0xFFFFFFu; };
    else if (std::strcmp(name, "NROFLINKS") == 0)
        toLinkConfig = [](uint32_t v) { return (v & 0xFu) << 24; };
    else
        return kUnknownProperty;
    if (int32_t check = CheckPropertyArgs(value, type); check != kOk)
        return check;
    if (!controller_)
        return kNoMasterPort;
    uint32_t word = toLinkConfig(*static_cast<const uint32_t*>(value));
    // The port index travels as the extra argument and tells the controller which port is meant;
    // the caller's own extra pointer is ignored.
    int32_t portIndex = masterPort_->GetPortIndex();
    return controller_->SetProperty("LinkConfig", &word, PropertyInt32, &portIndex);
}

}  // namespace quon::genicam
