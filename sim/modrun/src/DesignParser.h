#pragma once
#include "FileOpen.h"
// Reads a design document (JSON) into the design model. Every refusal names
// the field and what was expected; no input makes it crash or hang.
#include "DesignDocument.h"

#include <memory>
#include <string>
#include <string_view>

namespace quon::sim::modrun {

// Documents above this size are refused before they are parsed.
constexpr size_t kMaxDocumentBytes = 32u * 1024u * 1024u;
inline constexpr quon::templates::platform::ReadBound kDesignFile{kMaxDocumentBytes, "a design file"};

struct ParseResult {
    std::shared_ptr<const DesignDocument> document;  // null when refused
    std::string error;                               // why it was refused
};

// `origin` names the document in messages (a path, or "memory").
ParseResult parseDesignDocument(std::string_view text, const std::string& origin);

// Pattern names of the frame generator, as the documents spell them.
std::optional<uint32_t> patternFromName(std::string_view name);

}  // namespace quon::sim::modrun
