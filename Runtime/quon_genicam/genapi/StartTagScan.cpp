/*
 * Counts the attributes of each start tag in a stream of bytes and stops at the first tag with too
 * many. Feed holds back the first bytes until ReadDocumentEncoding can judge them, then passes
 * them and everything after them to scan, a state machine that takes one byte at a time. Its state
 * lives in members, so markup may be split between calls at any byte. Once over_ is set, by a
 * refused encoding or a crowded tag, later calls return false without scanning.
 */
#include "StartTagScan.h"

#include "DescriptionEncoding.h"

#include <algorithm>
#include <cstring>

namespace GenApi::engine {

// <!DOCTYPE ...> with its subset, and the declarations inside that.
void StartTagScan::declarationByte(char c)
{
    // Brackets and angle brackets inside a quoted literal are plain text: in <!DOCTYPE a [<!ENTITY
    // b "]>">]> the quoted ]> closes nothing.
    if (quote_) {
        if (c == quote_)
            quote_ = 0;
    } else if (c == '"' || c == '\'') {
        quote_ = c;
    } else if (c == '[') {
        // Depth is counted because brackets nest in a subset: <![INCLUDE[ adds two levels, and its
        // ]] takes them off again without ending the subset.
        ++bracketDepth_;
        inSubset_ = true;
    } else if (c == ']') {
        if (bracketDepth_ > 0)
            --bracketDepth_;
        inSubset_ = bracketDepth_ > 0;
    } else if (c == '<' && inSubset_) {
        // The '>' that ends a declaration inside the subset is ignored, so only the one after the
        // closing ']' returns to text.
        state_ = State::kMarkupStart;
    } else if (c == '>' && !inSubset_) {
        state_ = State::kText;
    }
}

bool StartTagScan::Finish()
{
    return Feed(nullptr, 0, true);
}

bool StartTagScan::Feed(const char* data, size_t size)
{
    return Feed(data, size, false);
}

bool StartTagScan::Feed(const char* data, size_t size, bool last)
{
    if (over_)
        return false;
    if (!decided_) {
        // The start is held until it shows the encoding: it holds no tag
        // before that (the XML declaration ends where it is decided).
        const size_t taken = std::min(size, kLongestEncodingPrologue - prologue_.size());
        // Only as much as the prologue still has room for is taken; the rest of data is scanned
        // after it, once the encoding is decided.
        prologue_.append(data, taken);
        const DocumentEncoding encoding = ReadDocumentEncoding(prologue_, last);
        if (encoding.reading == DocumentEncoding::Reading::kUndecided)
            return true;
        encoding_ = encoding.name;
        if (encoding.reading == DocumentEncoding::Reading::kUnreadable) {
            over_ = true;
            refusal_ = Refusal::kEncoding;
            return false;
        }
        decided_ = true;
        // The held bytes come first in the document, so they are scanned before the rest of data.
        // If they already set over_, the second scan ends at once.
        scan(prologue_.data(), prologue_.size());
        prologue_ = std::string();
        data += taken;
        size -= taken;
    }
    scan(data, size);
    if (over_ && refusal_ == Refusal::kNone)
        refusal_ = Refusal::kCrowdedTag;
    return !over_;
}

void StartTagScan::scan(const char* data, size_t size)
{
    const char* const end = data + size;
    for (const char* at = data; at < end && !over_; ++at) {
        const char c = *at;
        switch (state_) {
        case State::kText:
            // Text is most of a document: skipped to the next markup at once.
            if (const void* less = std::memchr(at, '<', static_cast<size_t>(end - at))) {
                // The loop's own step then moves past the '<', so the next state sees the byte
                // after it.
                at = static_cast<const char*>(less);
                state_ = State::kMarkupStart;
            } else {
                // Leaves at on the last byte, so the loop's step ends the scan with the state
                // still kText.
                at = end - 1;
            }
            break;
        case State::kMarkupStart:
            if (c == '!') {
                state_ = State::kBang;
                matched_ = 0;
            } else if (c == '?') {
                state_ = State::kInstruction;
                matched_ = 0;
            } else if (c == '/') {
                state_ = State::kEndTag;
            } else {
                state_ = State::kStartTag;
                attributes_ = 0;
                quote_ = 0;
            }
            break;
        case State::kBang:
            if (c == '-' && matched_ == 0) {
                matched_ = 1;
            } else if (c == '-' && matched_ == 1) {
                state_ = State::kComment;
                matched_ = 0;
            } else if (c == '[' && matched_ == 0 && !inSubset_) {
                // matched_ is 0 here, as the search for the closing ]]> needs. The letters of
                // CDATA[ are read as content and do no harm.
                state_ = State::kCData;
            } else {
                state_ = State::kDeclaration;
                quote_ = 0;
                // This byte is already part of the declaration and may matter: in a subset, the
                // '[' of <![ must be counted.
                declarationByte(c);
            }
            break;
        case State::kComment:
            if (c == '-') {
                // Held at 2, so that a longer run of dashes, as in --->, still closes the comment.
                // The two opening dashes are not counted.
                matched_ = matched_ < 2 ? matched_ + 1 : 2;
            } else if (c == '>' && matched_ == 2) {
                // In a subset the scan goes back to the declaration, or the rest of the subset
                // would be read as document text.
                state_ = inSubset_ ? State::kDeclaration : State::kText;
            } else {
                matched_ = 0;
            }
            break;
        case State::kCData:
            if (c == ']') {
                matched_ = matched_ < 2 ? matched_ + 1 : 2;
            } else if (c == '>' && matched_ == 2) {
                state_ = State::kText;
            } else {
                matched_ = 0;
            }
            break;
        case State::kInstruction:
            if (c == '?') {
                matched_ = 1;
            } else if (c == '>' && matched_ == 1) {
                state_ = inSubset_ ? State::kDeclaration : State::kText;
            } else {
                matched_ = 0;
            }
            break;
        case State::kEndTag:
            if (c == '>')
                state_ = State::kText;
            break;
        case State::kStartTag:
            if (quote_) {
                if (c == quote_)
                    quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '=') {
                // Each '=' outside quotes stands for one attribute. With a limit of 2, the third
                // one sets over_ before the tag's end is seen.
                if (++attributes_ > mostAttributes_)
                    over_ = true;
            } else if (c == '>') {
                state_ = State::kText;
            }
            break;
        case State::kDeclaration:
            declarationByte(c);
            break;
        }
    }
}

}  // namespace GenApi::engine
