/*
 * Gets a camera description as XML, keeps it both plain and zipped, and works out where each form
 * goes in a limited piece of memory. loadDescription reads the file or falls back to the built-in
 * text, and archiveOf packs a file's XML with deflateFixed and zipArchive. storedForms then gives
 * each form that fits its offset. descriptionProblem reads and packs a file in the same way, but
 * only to say in words why it cannot be used.
 */
#include "Description.h"
#include "ReadBounds.h"
#include "FileOpen.h"

#include "CxpCamera.h"
#include "CxpState.h"
#include "Deflate.h"
#include "FileSizeLimit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quon::sim::cxp {

extern const char* const kBuiltInDescription;
// Must be the archive of kBuiltInDescription: loadDescription takes the two together without
// comparing them.
extern const unsigned char kBuiltInZip[];
extern const unsigned kBuiltInZipSize;

namespace {

// Low byte first, as zip archives store numbers; bits above the lowest 16 are dropped.
void put16(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The three numbers of the description's own version attributes.
std::array<uint32_t, 3> versionOf(const std::string& xml)
{
    // An attribute that is not found keeps its default, which makes 1.0.0.
    std::array<uint32_t, 3> v{1, 0, 0};
    const char* keys[] = {"MajorVersion=\"", "MinorVersion=\"", "SubMinorVersion=\""};
    for (int i = 0; i < 3; ++i) {
        // The schema's own version attributes carry a prefix ("SchemaMajorVersion").
        size_t at = 0;
        while ((at = xml.find(keys[i], at)) != std::string::npos) {
            // White space must come before the key. This also keeps the search for MinorVersion
            // from stopping inside SubMinorVersion.
            if (at == 0 || xml[at - 1] == ' ' || xml[at - 1] == '\n' || xml[at - 1] == '\t') {
                v[i] = static_cast<uint32_t>(std::strtoul(xml.c_str() + at + std::strlen(keys[i]), nullptr, 10)) & 0xFF;
                break;
            }
            at += std::strlen(keys[i]);
        }
    }
    return v;
}

}  // namespace

std::string Description::zipName() const
{
    // Only the last extension is replaced: a.b.xml becomes a.b.zip, and a name without a dot just
    // gets .zip added.
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip";
}

namespace {

// The file's text, or false when it cannot be read.
bool readFile(const std::string& path, std::string& text)
{
    quon::templates::platform::PlainFileInput in(path, quon::templates::platform::kCameraDescription);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    // Asked again once everything is read; text is set only after this, so a failure leaves the
    // caller's string as it was.
    if (in.refusal() != quon::templates::platform::NotPlain::none)
        return false;
    text = ss.str();
    return true;
}

std::string archiveOf(const std::string& name, const std::string& xml)
{
    // The checksum covers the unpacked XML, and the value from crc32Bytes is inverted for the
    // archive.
    return zipArchive(name, deflateFixed(xml), 8, static_cast<uint32_t>(xml.size()),
                      ~crc32Bytes(xml.data(), xml.size()));
}

}  // namespace

Description loadDescription(const std::string& path)
{
    Description d;
    if (!path.empty()) {
        if (readFile(path, d.xml)) {
            const size_t slash = path.rfind('/');
            d.name = slash == std::string::npos ? path : path.substr(slash + 1);
        } else {
            (void)templates::platform::limitedFprintf(
                stderr, "quon-sim: camera description %s cannot be read; using the built-in one\n", path.c_str());
        }
    }
    // Reached for an empty path, an unreadable file and an empty file alike; name, text and
    // archive are replaced together so that they stay a set.
    if (d.xml.empty()) {
        d.xml = kBuiltInDescription;
        d.name = "Quon_SimCamCXP.xml";
        d.zip.assign(reinterpret_cast<const char*>(kBuiltInZip), kBuiltInZipSize);
    } else {
        d.zip = archiveOf(d.name, d.xml);
    }
    d.version = versionOf(d.xml);
    return d;
}

std::vector<StoredForm> storedForms(const Description& d, bool zippedFirst, size_t room)
{
    // The forms point into d, so d must outlive the result and stay unchanged.
    const StoredForm plain{&d.xml, d.name, 0};
    const StoredForm zipped{&d.zip, d.zipName(), 0};
    std::vector<StoredForm> stored;
    size_t at = 0;
    for (StoredForm form : zippedFirst ? std::vector{zipped, plain} : std::vector{plain, zipped}) {
        // A form that is too large leaves the offset alone, so the next one can still take its
        // place.
        if (at + form.bytes->size() > room)
            continue;
        form.offset = at;
        stored.push_back(form);
        // Rounds up to the next multiple of 16: after 100 bytes at offset 0 the next form starts
        // at 112.
        at = (at + form.bytes->size() + 15) & ~size_t{15};
    }
    return stored;
}

std::string descriptionProblem(const std::string& path)
{
    std::string xml;
    if (path.empty())
        return "";
    // Cleared so that a failure which sets no error number is reported as EIO and not with an
    // older error.
    errno = 0;
    if (!readFile(path, xml))
        return "camera description " + path + " cannot be read: " + std::strerror(errno ? errno : EIO);
    // A folder opens as a file and reads as nothing.
    if (xml.empty())
        return "camera description " + path + " holds nothing";
    if (xml.size() <= kCameraFileBytes)
        return "";
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string zip = archiveOf(path.substr(path.rfind('/') + 1), xml);
    if (zip.size() <= kCameraFileBytes)
        return "";
    return "camera description " + path + ": " + std::to_string(xml.size()) + " bytes, zipped " +
           std::to_string(zip.size()) + ": more than the " + std::to_string(kCameraFileBytes) +
           " bytes of description memory a simulated camera has";
}

std::string zipArchive(const std::string& name, const std::string& packed, uint16_t method, uint32_t length,
                       uint32_t crc)
{
    std::string zip;
    // Writes the local header or the directory entry. Both share these lines, so their checksum,
    // sizes and name cannot differ.
    auto header = [&](bool central) {
        put32(zip, central ? 0x02014B50 : 0x04034B50);
        if (central)
            put16(zip, 20);  // made by
        put16(zip, 20);      // needed to extract
        put16(zip, 0);       // flags
        put16(zip, method);
        put16(zip, 0);       // time
        put16(zip, 0x21);    // date: 1980-01-01
        put32(zip, crc);
        put32(zip, static_cast<uint32_t>(packed.size()));
        put32(zip, length);
        put16(zip, static_cast<uint32_t>(name.size()));
        put16(zip, 0);  // extra
        if (central) {
            put16(zip, 0);  // comment
            put16(zip, 0);  // disk
            put16(zip, 0);  // internal attributes
            put32(zip, 0);  // external attributes
            put32(zip, 0);  // offset of the local header
        }
        zip += name;
    };
    header(false);
    zip += packed;
    // The archive's length at this point is the directory's offset. With a 10-letter name and 1000
    // packed bytes it is 30 + 10 + 1000 = 1040, and the directory takes 46 + 10 = 56 bytes.
    const uint32_t central = static_cast<uint32_t>(zip.size());
    header(true);
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - central;
    // The end record: disk numbers 0, one entry on this disk and in all, the directory's size and
    // offset, no comment.
    put32(zip, 0x06054B50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, centralSize);
    put32(zip, central);
    put16(zip, 0);
    return zip;
}

}  // namespace quon::sim::cxp
