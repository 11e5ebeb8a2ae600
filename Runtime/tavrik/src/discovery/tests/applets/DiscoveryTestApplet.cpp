// Applet libraries for the discovery tests, one per variant: each answers
// Info with fixed values and writes its name into the file named by
// $DISCOVERY_TEST_LOAD_LOG every time it is loaded, so that a test can count
// the loads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// C linkage keeps the plain symbol name, so a loader can look up "Info" as it is written; default
// visibility exports it even when the build hides symbols.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t Unknown = -2130;

// Runs when the library is mapped, before any call into it. Loading it again while it is still
// mapped does not run it a second time.
__attribute__((constructor)) void noteLoad()
{
    // Without the variable nothing is logged. Append mode lets several libraries share one log,
    // one line per load.
    if (const char* log = std::getenv("DISCOVERY_TEST_LOAD_LOG"))
        if (FILE* file = std::fopen(log, "a")) {
            std::fputs(TEST_APPLET_NAME "\n", file);
            std::fclose(file);
        }
}

#if defined(TEST_APPLET_AREA) || defined(TEST_APPLET_LINE)
// A caller that wants no text may pass null. The texts have static storage, so the pointers last
// as long as the library stays loaded.
int32_t answer(const char** text, const char* value)
{
    if (text)
        *text = value;
    return 0;
}
#endif

#if defined(TEST_APPLET_AREA)
const char designImage[] =
    R"({"format": "quon-sim-design/1", "designId": "{a1a1a1a1-0000-4000-8000-00000000000a}",)"
    R"( "bitstreamId": "a-bitstream-0001", "name": "AreaApplet", "designVersion": [7, 2],)"
    R"( "runtimeVersion": "5.8.2-81495", "requiredFixedVersion": [2, 3]})";
const char icon[] = {1, 2, 3, 4};

// Numbers are the return value itself; texts go through the pointer with 0 returned. The design
// image and the icon also report their size in value, the icon because it has no terminator.
int32_t info(int32_t code, int32_t* value, const char** text)
{
    switch (code) {
    case 0x414: return answer(text, "a-bitstream-0001");
    case 0x1050: return answer(text, "AreaApplet");
    case 0x413: return answer(text, "{a1a1a1a1-0000-4000-8000-00000000000a}");
    case 0x412:
        if (value)
            *value = static_cast<int32_t>(std::strlen(designImage));
        return answer(text, designImage);
    // Major version in the upper half, minor in the lower: 0x00020003 is expected as "2.3" in the
    // record.
    case 0x800: return 0x00020003;
    case 0x750: return 2;
    case 0x700: return 4;
    case 0x350: return 1;
    case 0xB00: return 0;
    case 0xA00: return 0;
    case 0xC00: return 0;
    case 0xD00: return 1;
    case 0x410: return 1;
    case 0x810: return 3;
    case 0x1020: return answer(text, "interface=cxp,type=line");
    case 0x1000: return answer(text, "Area test applet");
    case 0x1010: return answer(text, "Kestril Applets/Test");
    case 0x411:
        if (value)
            *value = sizeof icon;
        return answer(text, icon);
    default: return Unknown;
    }
}
#elif defined(TEST_APPLET_LINE)
int32_t info(int32_t code, int32_t*, const char** text)
{
    switch (code) {
    case 0x1050: return answer(text, "LineApplet");
    case 0x413: return answer(text, "{b2b2b2b2-0000-4000-8000-00000000000b}");
    case 0x1060: return answer(text, "1.4.7");
    case 0x750: return 1;
    case 0x700: return 1;
    case 0x1020: return answer(text, "interface=clhs,type=area,color=rgb,family=acquisition,lag=2");
    case 0x1270: return answer(text, "5.10.0");
    default: return Unknown;
    }
}
#endif

}  // namespace

#if defined(TEST_APPLET_AREA) || defined(TEST_APPLET_LINE)
TEST_EXPORT int32_t Info(int32_t code, int32_t, int32_t, int32_t* value, const char** text)
{
    // Cleared before the lookup, so a code that answers Unknown or a plain number leaves no stale
    // pointer with the caller.
    if (text)
        *text = nullptr;
    return info(code, value, text);
}
#else
// A library that is no applet: it has no Info.
TEST_EXPORT int32_t NotAnApplet_version() { return 1; }
#endif
