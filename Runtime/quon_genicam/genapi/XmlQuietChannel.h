#pragma once
// What the XML reader reports past a parser's own handlers (a failed
// conversion of the document's encoding, its want of memory) goes to its
// generic channel, which writes to stderr unless set. The channel is the
// calling thread's: it is quiet while one of these lives, and set back after.
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

namespace GenApi::engine {

class XmlQuietChannel {
public:
    XmlQuietChannel() : previous_(xmlGenericError), previousContext_(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, &XmlQuietChannel::quiet);
    }
    ~XmlQuietChannel() { xmlSetGenericErrorFunc(previousContext_, previous_); }
    XmlQuietChannel(const XmlQuietChannel&) = delete;
    XmlQuietChannel& operator=(const XmlQuietChannel&) = delete;

private:
    static void quiet(void*, const char*, ...) {}

    xmlGenericErrorFunc previous_;
    void* previousContext_;
};

}  // namespace GenApi::engine
