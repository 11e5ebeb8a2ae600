// Placeholder frame for exports whose work is not in this library yet: each
// writes its trace and answers -2000 ("Not implemented").
#pragma once

#include "ApiFrame.h"
#include "DetailText.h"

namespace quon::genicam::api::pending {

enum : int32_t { kNotImplemented = -2000 };

using api::feature;
using api::number;
using api::text;

}  // namespace quon::genicam::api::pending

#define QGC_PENDING(name, arguments, ...)                                                                      \
    QGC_TRACE(name, [&] { return arguments; } __VA_OPT__(, [&] { return __VA_ARGS__; }));                   \
    return trace.result(quon::genicam::api::pending::kNotImplemented)
