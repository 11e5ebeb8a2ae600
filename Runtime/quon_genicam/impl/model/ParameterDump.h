#pragma once
// The GenICam parameter dump: a line-oriented text file with the values of a
// camera's features ("Name=Value"), written by walking the node map from the
// category "Root" (each feature once, however many categories list it) and
// read back by setting each named feature in file order.
// Values that may not be set are written as comment lines ("#...").
#include "GenApi.h"

#include <iosfwd>
#include <string>

namespace quon::genicam {

class GenICamParameterDump {
public:
    // False for a null node map (nothing written) or when the stream fails.
    static bool Write(std::ostream& out, GenApi::CNodeMapRef* nodeMap);
    // The lines of one node and, for a category, of everything beneath it.
    static void WriteNode(GenApi::INode* node, std::ostream& out);
    // True when the whole input was read; false for a null node map or when
    // reading stopped at a failed line (stopOnError).
    static bool Read(std::istream& in, GenApi::CNodeMapRef* nodeMap, bool stopOnError);
    // True when the text suits the node's kind and the value was set (or
    // found equal with compareFirst). Exceptions pass through.
    static bool ApplyValue(GenApi::INode* node, const std::string& value, bool compareFirst);
};

}  // namespace quon::genicam
