#pragma once
// The XML reader takes a start tag whole before it hands it on, and checks
// its attributes against each other in time that grows with the square of
// their number: one tag of 100,000 attributes (600 KB) keeps it busy for
// seconds, with no point in between where a reading could be stopped. This
// scan goes over the bytes before the reader does and finds such a tag
// first. It knows only where tags begin and end (text, comments, CDATA,
// processing instructions and the document type are stepped over), so on
// a document that is not well-formed its count is only a bound.
#include <cstddef>
#include <cstdint>

namespace GenApi::engine {

class StartTagScan {
public:
    explicit StartTagScan(uint32_t mostAttributes) : mostAttributes_(mostAttributes) {}

    // Scans the next bytes of the document; false from the first start tag
    // holding more than mostAttributes attributes on.
    bool Feed(const char* data, size_t size);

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

    const uint32_t mostAttributes_;
    State state_ = State::kText;
    char quote_ = 0;           // the quote an attribute value or literal is in
    uint32_t attributes_ = 0;  // of the start tag being scanned
    uint32_t bracketDepth_ = 0;  // inside a document type's subset
    uint32_t matched_ = 0;     // bytes of the text being looked for, seen so far
    bool inSubset_ = false;    // the comment or instruction is inside a document type's subset
    bool over_ = false;
};

}  // namespace GenApi::engine
