#pragma once
// The ".mfs" field-parameter file: one text section per parameter and DMA
// index ("[NAME:index]", "type=", "size=", "contents={i:v,...};"). Writing
// replaces the parameter's section and keeps every other section; the file is
// replaced atomically. Failures throw GenericException with the error code.
#include "quon_field_parameter.h"

#include <cstdint>
#include <string>

namespace quon::runtime {

// Largest element count a file may announce when the caller names no limit.
constexpr uint32_t maxFieldElements = 16u * 1024 * 1024;

void writeFieldParameterFile(const FieldParameterAccess& access, uint32_t dmaIndex, const std::string& name,
                             const std::string& path);

// Read form (access given): fills access (values allocated with malloc, freed
// by releaseFieldParameterAccess) from the section; a size above maxCount is
// refused. Rest form (rest given): the file without that section.
// Returns 0, or -9003 when the section is not in the file (read form).
int32_t parseFieldParameterFile(const std::string& name, uint32_t dmaIndex, const std::string& path,
                                FieldParameterAccess* access, std::string* rest,
                                uint32_t maxCount = maxFieldElements);

// Contents after the first "{": "index:value, ... }". 0 or -5000.
int32_t parseFieldContents(FieldParameterAccess& access, const std::string& text);

// Checks and adjusts a ".mfs" path; see the file-name rules. Throws -101.
bool checkParameterFileName(std::string& path, bool forWriting, bool strict);
void checkFieldParameterFileReadable(const char* path);

int32_t releaseFieldParameterAccess(FieldParameterAccess& access);

// Value types 1, 2 and 7 are 32 bits wide, 3 and 4 are 64 bits; others throw
// std::runtime_error.
int64_t paramValueToInt64(const void* value, uint32_t valueType);
void int64ToParamValue(int64_t value, void* out, uint32_t valueType);

// The applet's file name as the runtime's configuration section names it: the
// base name without a leading "lib" and without its extension.
std::string appletFileNameForConfig(const std::string& appletPath);

}  // namespace quon::runtime
