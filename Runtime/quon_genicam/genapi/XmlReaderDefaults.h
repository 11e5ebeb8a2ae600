#pragma once
// The XML reader takes a new parser's settings from the calling thread's
// defaults, which the application may have changed for its own documents
// (xmlSubstituteEntitiesDefault(1), xmlLoadExtDtdDefaultValue = 1, as an XSLT
// program sets them). A camera's description read so would open the files its
// document type names by path: a pipe waits without end, /dev/zero reads
// without end. While one of these lives the thread reads as the library
// expects (no entity expanded, no outside document type or entity loaded, no
// validation); the application's defaults are set back after.
#include <libxml/globals.h>
#include <libxml/parser.h>

namespace GenApi::engine {

class XmlReaderDefaults {
public:
    XmlReaderDefaults()
        : substitute_(xmlSubstituteEntitiesDefault(0)), loadOutside_(xmlLoadExtDtdDefaultValue),
          validate_(xmlDoValidityCheckingDefaultValue)
    {
        xmlLoadExtDtdDefaultValue = 0;
        xmlDoValidityCheckingDefaultValue = 0;
    }
    ~XmlReaderDefaults()
    {
        (void)xmlSubstituteEntitiesDefault(substitute_);
        xmlLoadExtDtdDefaultValue = loadOutside_;
        xmlDoValidityCheckingDefaultValue = validate_;
    }
    XmlReaderDefaults(const XmlReaderDefaults&) = delete;
    XmlReaderDefaults& operator=(const XmlReaderDefaults&) = delete;

private:
    int substitute_;
    int loadOutside_;
    int validate_;
};

}  // namespace GenApi::engine
