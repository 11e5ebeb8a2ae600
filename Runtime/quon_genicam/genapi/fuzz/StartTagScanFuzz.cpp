// The scan of start tags against the XML reader itself: on every document
// the reader takes as well-formed, the scan, fed in two pieces cut where the
// input's first byte says, counts exactly the attributes and namespace
// declarations the reader finds in the most crowded tag. Defaults a document
// type declares are added by the reader alone (the description check bounds
// them apart), so documents that declare attribute lists are passed over.
// A scan that counts more than the reader refuses a description it could
// read; one that counts fewer lets a crowded tag through. The second byte
// writes the document in another encoding: the scan refuses those it cannot
// read as the reader decodes them, and must never pass one the reader
// decodes otherwise than byte for byte over ASCII.
#include "DescriptionEncoding.h"
#include "TagCounts.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quon::genicam::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const std::string xml =
        EncodedDocument(data[1], std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    if (xml.find("ATTLIST") != std::string::npos)
        return 0;
    const ReaderTags tags = ReaderTagCount(xml);
    GenApi::engine::StartTagScan whole(UINT32_MAX);
    if (!whole.Feed(xml.data(), xml.size()) || !whole.Finish())
        return 0;  // refused for its encoding
    if (!tags.encoding.empty() && !GenApi::engine::ReadsAsAscii(tags.encoding)) {
        std::fprintf(stderr, "the scan read a document the reader decodes as %s\n", tags.encoding.c_str());
        std::abort();
    }
    const int most = tags.most;
    if (most < 0)
        return 0;
    const std::vector<size_t> cuts{data[0] % (xml.size() + 1)};
    // Where the reader dropped a faulty declaration it counts fewer than
    // the tag holds: only an undercount of the scan is a fault there.
    const bool counted = !tags.allKept || ScanPasses(xml, static_cast<uint32_t>(most), cuts);
    const bool bounded = most == 0 || !ScanPasses(xml, static_cast<uint32_t>(most - 1), cuts);
    if (!counted || !bounded) {
        std::fprintf(stderr, "the reader counts %d in the most crowded tag; the scan counted %s\n", most,
                     counted ? "fewer" : "more");
        std::abort();
    }
    return 0;
}
