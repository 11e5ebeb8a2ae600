#pragma once
// The library's logger "quon.imgstore.lib" and its use count.
#if __has_include("Logging.h")
#include "Logging.h"
#else
// Until the logging foundation is part of the tree every logger is silent.
#include <string>
namespace quon::tools::logging {
class Logger {
public:
    bool isEnabled(int) const { return false; }
    void log(int, const std::string&) const {}
};
struct Logging {
    static Logger& getLogger(const std::string&)
    {
        static Logger silent;
        return silent;
    }
};
}  // namespace quon::tools::logging
#endif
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
