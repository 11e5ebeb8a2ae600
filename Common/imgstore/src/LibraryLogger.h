#pragma once
// The library's logger "quon.imgstore.lib" and its use count.
#include "Logging.h"
#include "LibraryInitController.h"

namespace quon::imgstore {

using quon::tools::logging::Logger;

// The cached logger; looked up again after the last use has torn the
// library's logging down.
Logger& libraryLogger();

// One use of the library for the duration of a scope, or, after keep(), for
// the object the call hands out (given back by giveBackUse()).
class LibraryUse {
public:
    LibraryUse();
    void keep() { controller_.dismiss(); }

private:
    quon::templates::patterns::LibraryInitController controller_;
};

// Gives back the use that a freed object carried.
void giveBackUse();

}  // namespace quon::imgstore
