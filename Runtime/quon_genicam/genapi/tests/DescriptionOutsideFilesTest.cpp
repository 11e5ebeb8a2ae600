// A camera's description read on a thread whose XML reader defaults the
// application changed (entities expanded, outside document types loaded,
// validation) opens no file its document type names: each such reference
// names a pipe without a writer, whose opening would wait without end. The
// description loads or is refused at once, and the thread's defaults are the
// application's again afterwards.
#include "DescriptionText.h"
#include "GenApi.h"

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/parser.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

struct ThreadDefaults {
    const char* name;
    int substitute, loadOutside, validate;
};

constexpr ThreadDefaults kDefaults[] = {
    {"the reader's own", 0, 0, 0},
    {"entities expanded", 1, 0, 0},
    {"outside document types loaded", 0, 1, 0},
    {"validating", 0, 0, 1},
    {"all of them", 1, 1, 1},
};

// Document types that name an outside file, as {before the root}.
std::vector<std::pair<const char*, std::string>> outsideReferences(const std::string& pipe)
{
    return {
        {"an outside document type", "<!DOCTYPE RegisterDescription SYSTEM \"" + pipe + "\">\n"},
        {"an outside parameter entity",
         "<!DOCTYPE RegisterDescription [<!ENTITY % p SYSTEM \"" + pipe + "\"> %p;]>\n"},
        {"an outside entity declared", "<!DOCTYPE RegisterDescription [<!ENTITY e SYSTEM \"" + pipe + "\">]>\n"},
    };
}

TEST(DescriptionOutsideFiles, NoFileTheDocumentTypeNamesIsOpenedWhateverTheThreadsDefaults)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quon-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string pipe = folder + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const ThreadDefaults& defaults : kDefaults) {
        for (const auto& [what, doctype] : outsideReferences(pipe)) {
            SCOPED_TRACE(std::string(defaults.name) + ", " + what);
            std::string xml = DescriptionDocument("");
            xml.insert(xml.find("<RegisterDescription"), doctype);
            // On a thread of its own: a load that waits on the pipe is seen, not waited for.
            auto loaded = std::async(std::launch::async, [&xml, defaults] {
                const int substitute = xmlSubstituteEntitiesDefault(defaults.substitute);
                const int loadOutside = xmlLoadExtDtdDefaultValue, validate = xmlDoValidityCheckingDefaultValue;
                xmlLoadExtDtdDefaultValue = defaults.loadOutside;
                xmlDoValidityCheckingDefaultValue = defaults.validate;
                try {
                    CNodeMapRef map;
                    map._LoadXMLFromString(xml.c_str());
                } catch (...) {
                    // refused: as good as loaded here
                }
                const bool kept = xmlLoadExtDtdDefaultValue == defaults.loadOutside &&
                                  xmlDoValidityCheckingDefaultValue == defaults.validate &&
                                  xmlSubstituteEntitiesDefault(substitute) == defaults.substitute;
                xmlLoadExtDtdDefaultValue = loadOutside;
                xmlDoValidityCheckingDefaultValue = validate;
                return kept;
            });
            if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // The load waits on the pipe: a writer that opens and closes it lets it go on.
                ADD_FAILURE() << "the load opened the pipe its document type names";
                const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
            EXPECT_TRUE(loaded.get()) << "the thread's defaults were not set back";
        }
    }
    ::unlink(pipe.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
