#pragma once
// Builds the applet's parameter-description tree on port 0 of a fresh table.
#include "ParameterInfoTable.h"

#include <cstdint>
#include <functional>

namespace quon::applet::zarnex {

// Receives every parameter node built, under (port, id): the applet core
// keeps these to rewrite access words and limits later.
using EnterParameterNode = std::function<void(int32_t port, int32_t id, ParameterInfoNode* node)>;

// Appends the direct-access categories after "Miscellaneous" (null: none).
using AppendDirectAccess = std::function<void()>;

// Runs once per table; the nodes live as long as the table. A node whose
// constructor is refused is skipped with everything set on it.
void buildParameterInfo(quon::templates::patterns::ParameterInfoTable& table, const EnterParameterNode& enter,
                        const AppendDirectAccess& appendDirectAccess = {});

}  // namespace quon::applet::zarnex
