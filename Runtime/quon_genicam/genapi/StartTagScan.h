#pragma once
// The XML reader takes a start tag whole before it hands it on, and checks
// its attributes against each other in time that grows with the square of
// their number: one tag of 100,000 attributes (600 KB) keeps it busy for
// seconds, with no point in between where a reading could be stopped. This
// scan goes over the bytes before the reader does and finds such a tag
// first. It knows only where tags begin and end (text, comments, CDATA,
// processing instructions and the document type are stepped over), so on
// a document that is not well-formed its count is only a bound. It reads
// bytes as the reader reads characters only in an encoding where a byte
// below 0x80 is that ASCII character: a document in another one is refused.
#include <cstddef>
#include <cstdint>
#include <string>

namespace GenApi::engine {

class StartTagScan {
public:
    explicit StartTagScan(uint32_t mostAttributes) : mostAttributes_(mostAttributes) {}

    enum class Refusal : uint8_t { kNone, kCrowdedTag, kEncoding };

    // Scans the next bytes of the document; false from the first start tag
    // holding more than mostAttributes attributes on, or once the document's
    // start shows an encoding the scan cannot read as the reader does.
    bool Feed(const char* data, size_t size);
    // The document has ended: false when its start, all there is of it,
    // shows an encoding the scan cannot read.
    bool Finish();
    Refusal Refused() const { return refusal_; }
    // The document's encoding, once its start has shown it.
    const std::string& Encoding() const { return encoding_; }

private:
    enum class State : uint8_t {
        kText,
        kMarkupStart,  // after '<'
        kBang,         // after "<!": a comment, CDATA or a declaration
        kStartTag,
        kEndTag,
        kComment,
        kCData,
        kInstruction,
        kDeclaration,  // <!DOCTYPE ...> and the declarations of its subset
    };

    void declarationByte(char c);
    bool Feed(const char* data, size_t size, bool last);
    void scan(const char* data, size_t size);

    const uint32_t mostAttributes_;
    State state_ = State::kText;
    char quote_ = 0;           // the quote an attribute value or literal is in
    uint32_t attributes_ = 0;  // of the start tag being scanned
    uint32_t bracketDepth_ = 0;  // inside a document type's subset
    uint32_t matched_ = 0;     // bytes of the text being looked for, seen so far
    bool inSubset_ = false;    // the comment or instruction is inside a document type's subset
    bool over_ = false;
    Refusal refusal_ = Refusal::kNone;
    bool decided_ = false;     // the encoding is known and readable
    std::string prologue_;     // the document's start, held until its encoding is known
    std::string encoding_;
};

}  // namespace GenApi::engine
