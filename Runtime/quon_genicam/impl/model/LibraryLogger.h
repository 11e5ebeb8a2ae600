#pragma once
// The camera-control library's own logger "quon.genicam.lib".
namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

// Looked up on the first call and kept until resetLibraryLogger.
tools::logging::Logger& getLibraryLogger();
// Forgets the kept logger (when the library's loggers are torn down).
void resetLibraryLogger();

}  // namespace quon::genicam
