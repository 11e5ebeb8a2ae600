/*
 * Locates design files on disk and loads them. resolveDesignPath turns a name into a path and
 * findFirmwareDesign does so for a version pair; both may parse candidates with readDesignFile to
 * look inside them, but they return only the path, so the chosen file is read again when it is
 * loaded. Folder listings are sorted before use, which makes the choice repeatable.
 */
#include "DesignFiles.h"
#include "FileOpen.h"

#include "InstallDir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quon::sim::modrun {
namespace {

std::string normalised(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Every regular "*.hap" file below a folder, sorted by path, so that the
// first match does not depend on the order the file system lists them in.
std::vector<std::string> hapFilesBelow(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return out;
    // The error_code overloads report failures without throwing; an error ends the walk, and the
    // files found so far are still returned.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2) && it->path().extension() == ".hap")
            out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

ParseResult readDesignFile(const std::string& path)
{
    ParseResult result;
    const std::string prefix = "Design file " + path + ": ";
    quon::templates::platform::NotPlain kind{};
    const int fd = quon::templates::platform::openPlainFile(path.c_str(), kDesignFile, &kind);
    if (fd < 0) {
        // errno is consulted only when openPlainFile left the kind at none; a file that is too
        // large has its own wording.
        result.error = kind == quon::templates::platform::NotPlain::tooLarge
                           ? "Design file " + quon::templates::platform::refusedFileText(path, kind)
                           : prefix + (kind != quon::templates::platform::NotPlain::none
                                           ? std::string(quon::templates::platform::notPlainText(kind)) + ", not a regular file"
                                           : std::string(std::strerror(errno)));
        return result;
    }
    // These checks use the open descriptor, so type and size belong to the very file that is read,
    // even if the path is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = prefix + "not a regular file";
        return result;
    }
    if (uint64_t(st.st_size) > kMaxDocumentBytes) {
        ::close(fd);
        result.error = prefix + "larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
        return result;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    // read may deliver less than asked or be interrupted by a signal, so it is repeated until the
    // buffer is full. A result of 0 means that the file became shorter since fstat.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // Cuts off the part of the buffer that was not filled, so that the parser gets only bytes that
    // came from the file.
    text.resize(got);
    return parseDesignDocument(text, path);
}

std::optional<std::string> installPath(const std::string& relative)
{
    const char* dir = quon::templates::platform::getInstallDir();
    if (!dir)
        return std::nullopt;
    return std::string(dir) + "/" + relative;
}

std::string designSearchPlaces(const std::string& name)
{
    const std::string n = normalised(name);
    if (n.find('/') != std::string::npos)
        return "no such file";
    const auto root = installPath("Hardware Applets");
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    return "searched " + (root ? *root + "/*/" : std::string("no installation")) + " and the working folder " +
           (ec ? std::string(".") : here.string());
}

std::optional<std::string> resolveDesignPath(const std::string& name, int32_t boardType)
{
    const std::string n = normalised(name);
    if (n.empty())
        return std::nullopt;
    if (n.find('/') != std::string::npos)
        return n;
    // "Acq" becomes "Acq.hap", while "Acq.v2" already has an extension and is looked for
    // unchanged.
    const std::string file = fs::path(n).has_extension() ? n : n + ".hap";
    auto root = installPath("Hardware Applets");
    std::vector<std::string> candidates;
    if (root) {
        std::error_code ec;
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec))
                folders.push_back(it->path());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& folder : folders)
            if (fs::is_regular_file(folder / file, ec))
                candidates.push_back((folder / file).string());
    }
    // The working folder is tried only when no installed folder has the file, and without regard
    // to boardType.
    if (candidates.empty()) {
        std::error_code ec;
        if (fs::is_regular_file(file, ec))
            return file;
        return std::nullopt;
    }
    // A candidate that does not parse is passed over. If none has a configuration for the board,
    // the first one is returned all the same, so a result does not prove that the board is
    // supported.
    if (boardType != 0)
        for (const std::string& c : candidates) {
            ParseResult r = readDesignFile(c);
            if (r.document && r.document->hasConfigFor(boardType))
                return c;
        }
    return candidates.front();
}

std::optional<std::string> findFirmwareDesign(uint32_t major, uint32_t minor)
{
    auto root = installPath("firmware");
    if (!root)
        return std::nullopt;
    // Firmware and bootstrap designs both qualify. The two numbers are compared separately, so a
    // search for 2.1 does not find 2.10.
    for (const std::string& path : hapFilesBelow(*root)) {
        ParseResult r = readDesignFile(path);
        if (r.document && r.document->kind != DesignKind::Applet && r.document->firmwareVersion &&
            *r.document->firmwareVersion == std::make_pair(major, minor))
            return path;
    }
    return std::nullopt;
}

}  // namespace quon::sim::modrun
