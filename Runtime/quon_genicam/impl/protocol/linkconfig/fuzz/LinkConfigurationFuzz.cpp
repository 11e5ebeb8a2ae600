// The link-configuration reader on arbitrary text; the first byte chooses the
// dialect. A model that was read is written and read back: what the writer
// makes of any model the reader accepted must be accepted again, and after
// one more turn the text no longer changes.
#include "FuzzSupport.h"
#include "protocol/linkconfig/CxpLinkConfiguration.h"

#include <sstream>
#include <stdexcept>

using quon::core::plex::CreateLinkConfiguration;

namespace {

std::string writeOf(const boost::shared_ptr<quon::core::plex::CxpLinkConfiguration>& model)
{
    std::ostringstream out;
    model->WriteXml(out);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kinds[] = {"cxp", "clhs", "cl"};
    const char* kind = kinds[data[0] % 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto model = CreateLinkConfiguration(kind);
    try {
        model->ParseXmlString(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string first = writeOf(model);
    auto again = CreateLinkConfiguration(kind);
    try {
        again->ParseXmlString(first);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QUON_FUZZ_CHECK(false, "the written text of an accepted model is refused");
    }
    const std::string second = writeOf(again);
    auto third = CreateLinkConfiguration(kind);
    third->ParseXmlString(second);
    QUON_FUZZ_CHECK(writeOf(third) == second, "the written text keeps changing");
    return 0;
}
