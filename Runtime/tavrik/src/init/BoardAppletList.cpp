/*
 * Hands the applets flashed on a board to a reconfiguration, read through this library's own
 * discovery exports. open() obtains an iterator, item() copies one of its records into a
 * FlashedApplet, and close() frees it. The object holds at most one iterator, and item() answers
 * false while there is none.
 */
#include "init/BoardAppletList.h"

#include "init/OpeningSteps.h"

namespace quon::runtime::init {

namespace {

class DiscoveredApplets final : public hap::AppletList {
public:
    bool open(int32_t boardIndex) override
    {
        // Frees the iterator of an earlier open(), which would otherwise be lost when iterator_ is
        // overwritten.
        close();
        // One missing export is enough to refuse. item() and close() rely on this: a set iterator_
        // means that all five pointers are set.
        if (!getIterator_ || !getItem_ || !intProperty_ || !stringProperty_ || !freeIterator_)
            return false;
        void* iterator = nullptr;
        if (getIterator_(boardIndex, 0, &iterator, 0x10) < 0 || !iterator)
            return false;
        iterator_ = iterator;
        return true;
    }

    bool item(int32_t index, hap::FlashedApplet& applet) override
    {
        void* record = iterator_ ? getItem_(iterator_, index) : nullptr;
        if (!record)
            return false;
        applet.flags = intProperty_(record, 0);
        applet.partition = static_cast<int32_t>(intProperty_(record, 2));
        const char* id = stringProperty_(record, 1);
        const char* name = stringProperty_(record, 3);
        // A missing text becomes an empty string, since std::string must not be built from null.
        applet.bitstreamId = id ? id : "";
        applet.name = name ? name : "";
        return true;
    }

    void close() override
    {
        if (iterator_)
            freeIterator_(iterator_);
        iterator_ = nullptr;
    }

    ~DiscoveredApplets() override { close(); }

private:
    using GetIterator = int32_t (*)(int32_t, int32_t, void**, int32_t);
    using GetItem = void* (*)(void*, int32_t);
    using IntProperty = int64_t (*)(void*, int32_t);
    using StringProperty = const char* (*)(void*, int32_t);
    using FreeIterator = int32_t (*)(void*);

    GetIterator getIterator_ = ownExport<GetIterator>("Zu_getAppletIterator");
    GetItem getItem_ = ownExport<GetItem>("Zu_getAppletIteratorItem");
    IntProperty intProperty_ = ownExport<IntProperty>("Zu_getAppletIntProperty");
    StringProperty stringProperty_ = ownExport<StringProperty>("Zu_getAppletStringProperty");
    FreeIterator freeIterator_ = ownExport<FreeIterator>("Zu_freeAppletIterator");
    void* iterator_ = nullptr;
};

}  // namespace

std::unique_ptr<hap::AppletList> makeBoardAppletList() { return std::make_unique<DiscoveredApplets>(); }

}  // namespace quon::runtime::init
