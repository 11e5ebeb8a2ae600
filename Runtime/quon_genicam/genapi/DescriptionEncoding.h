#pragma once
// The XML reader decodes a document in the encoding its first bytes or its
// declaration name, and the engine's reader does the same. The checks that
// go over the document's bytes before the reader does (the scan of start
// tags) read each byte below 0x80 as that ASCII character: they see what the
// reader sees only in an encoding where every such byte is that character
// wherever it stands and no other bytes make one. A document in any other
// encoding (UTF-16, UCS-4, EBCDIC, multi-byte encodings whose later bytes
// reuse ASCII's, stateful ones) is refused by name, not read differently.
#include <cstddef>
#include <string>
#include <string_view>

namespace GenApi::engine {

// The most bytes of a document's start (a byte-order mark and the XML
// declaration) read to find its encoding: a declaration is some 40 bytes.
constexpr size_t kLongestEncodingPrologue = 1024;

struct DocumentEncoding {
    enum class Reading { kUndecided, kReadable, kUnreadable };
    Reading reading = Reading::kUndecided;
    std::string name;  // as the document has it, or as its first bytes show it
};

// An encoding, by a name the reader knows it by, in which a byte below 0x80
// is that ASCII character wherever it stands (UTF-8, ASCII, ISO-8859-*,
// windows-125*).
bool ReadsAsAscii(std::string_view name);

// From the document's first bytes (complete: they are the whole document):
// undecided while more of its start is needed to tell.
DocumentEncoding ReadDocumentEncoding(std::string_view start, bool complete);

}  // namespace GenApi::engine
