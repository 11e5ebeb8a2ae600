// Builds a node map from the input as a camera's description, connects it to
// an in-memory camera and reads, then writes back, every value feature, so
// that the register cache's plan and bookkeeping see what the description
// makes of them. Refusals are GenICam exceptions; nothing else may happen,
// a GLib critical included.
#include "GenApi.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace GenApi;

namespace {

class MemoryPort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        check(address, length);
        std::memcpy(buffer, bytes_.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        check(address, length);
        std::memcpy(bytes_.data() + address, buffer, static_cast<size_t>(length));
    }

private:
    void check(int64_t address, int64_t length) const
    {
        if (address < 0 || length < 0 || static_cast<uint64_t>(address) + static_cast<uint64_t>(length) > bytes_.size())
            throw GenICam::AccessException("outside the camera's memory");
    }
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(0x10000, 0);
};

// One feature read and its value written back (twice: the second write
// meets what the first left in the cache).
void exercise(INode* node)
{
    if (CIntegerPtr integer(node); integer.IsValid()) {
        const int64_t v = integer->GetValue();
        integer->SetValue(v, true);
        integer->SetValue(v, true);
    } else if (CFloatPtr number(node); number.IsValid()) {
        const double v = number->GetValue();
        number->SetValue(v, true);
    } else if (CBooleanPtr flag(node); flag.IsValid()) {
        flag->SetValue(!flag->GetValue(), true);
    } else if (CStringPtr text(node); text.IsValid()) {
        text->SetValue(text->GetValue(), true);
    } else if (CEnumerationPtr choice(node); choice.IsValid()) {
        choice->SetIntValue(choice->GetIntValue(), true);
    }
}

// A critical that reaches GLib's default handler would reach stderr.
void failOnCritical(const gchar*, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        std::fprintf(stderr, "GLib critical: %s\n", message ? message : "");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Before the first node map: the library's own handler passes on to it.
    static const bool watching = (g_log_set_default_handler(failOnCritical, nullptr), true);
    (void)watching;
    CNodeMapRef map;
    try {
        map._LoadXMLFromString(gcstring(reinterpret_cast<const char*>(data), size));
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    MemoryPort port;
    if (!map._Connect(&port, "Device"))
        return 0;
    NodeList_t nodes;
    map._Ptr()->GetNodes(nodes);
    for (INode* node : nodes) {
        try {
            node->GetAccessMode();
            exercise(node);
        } catch (const GenICam::GenericException&) {
        }
    }
    map._InvalidateNodes();
    return 0;
}
