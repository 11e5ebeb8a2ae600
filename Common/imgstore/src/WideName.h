#pragma once
#include <string>

namespace quon::imgstore {

// UTF-8 form of a wide (UTF-32) name; invalid code points become U+FFFD.
std::string utf8FromWide(const wchar_t* name);

}  // namespace quon::imgstore
