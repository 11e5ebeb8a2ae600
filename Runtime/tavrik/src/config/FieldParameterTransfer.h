#pragma once
// One field parameter of one DMA index between a grabber and an ".mfs" file:
// the checks that a parameter is a (writable) field parameter, its element
// count and name, and the save and load steps of the field-parameter exports.
// Failures throw GenericException with the error code and its text.
//
// Thread guarantees: reentrant; the grabber's functions decide the rest.
#include "ParameterDirectory.h"

#include <cstdint>
#include <string>

namespace quon::runtime {

// True for a field parameter (data type 0x1002, 0x1003 or 0x1005); unless
// skipAccess is set it must be writable too. A failure throws when
// throwOnFailure is set, else returns false with the reason in errorText.
bool checkWritableFieldParameter(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex, bool skipAccess,
                                 std::string& errorText, bool throwOnFailure, int32_t* fieldType = nullptr);

// The parameter's element count at that DMA index.
uint32_t getFieldParameterSize(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex);

// The parameter's name from the applet's list; -2070 when it is not listed.
std::string requireParameterName(ParameterDirectory& grabber, int32_t id);

// Writes the parameter's section (replacing an older one) into the ".mfs"
// file, which must end in ".mfs"; a parameter that reports no element type
// writes nothing.
void saveFieldParameterToFile(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex, const char* path);

// Sets the parameter from its section; 0, or -9003 when the file has no
// complete section for it. A section that announces more elements than the
// parameter has, or elements of another type, is refused (-5000) and the
// parameter is left as it was.
int32_t loadFieldParameterFromFile(ParameterDirectory& grabber, int32_t id, uint32_t dmaIndex, const char* path);

}  // namespace quon::runtime
