#pragma once
// The image library's error records (level 4 and above), as a caller sees
// them through the logging dispatcher: the message after the "|".
#include <string>
#include <vector>

namespace imgtest {

// Starts listening to "quon.imgstore.lib" at level 5 and above (the
// process's rules from QUON_LOG are replaced); earlier records are dropped.
void listenToErrors();
// The messages of the error records since the last call, in order.
std::vector<std::string> takeErrors();

}  // namespace imgtest
