#pragma once
// The GenICam parameter dump: a line-oriented text file with the values of a
// camera's features ("Name=Value"), written by walking the node map from the
// category "Root" (each feature once, however many categories list it) and
// read back by setting each named feature in file order.
// Values that may not be set are written as comment lines ("#...").
#include "GenApi.h"

#include <exception>
#include <iosfwd>
#include <string>

namespace quon::genicam {

// The first node of a save's dump whose value could not be read.
struct DumpFailure {
    std::string name;
    std::string text;            // what was thrown, in words
    std::exception_ptr error;    // what was thrown, for the caller's code
    bool failed() const { return error != nullptr; }
};

class GenICamParameterDump {
public:
    // False for a null node map (nothing written) or when the stream fails.
    static bool Write(std::ostream& out, GenApi::CNodeMapRef* nodeMap);
    // Write for a save, which keeps every value or none: a node that cannot
    // be read ends the walk with its failure instead of a comment line, and
    // the caller drops what was written.
    static bool Write(std::ostream& out, GenApi::CNodeMapRef* nodeMap, DumpFailure& failure);
    // The lines of one node and, for a category, of everything beneath it.
    static void WriteNode(GenApi::INode* node, std::ostream& out);
    // True when the whole input was read; false for a null node map or when
    // reading stopped at a failed line (stopOnError).
    static bool Read(std::istream& in, GenApi::CNodeMapRef* nodeMap, bool stopOnError);
    // The same, counting the lines read that are lines of a dump of this
    // camera: a value line, a commented value line or a name comment that
    // names one of its nodes. None: the file is no dump of the camera.
    static bool Read(std::istream& in, GenApi::CNodeMapRef* nodeMap, bool stopOnError, size_t& dumpLines);
    // True when the text suits the node's kind and the value was set (or
    // found equal with compareFirst). Exceptions pass through.
    static bool ApplyValue(GenApi::INode* node, const std::string& value, bool compareFirst);
};

}  // namespace quon::genicam
