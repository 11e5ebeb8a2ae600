#pragma once
// Each logging scenario needs its own process: the installation directory is
// found once per process and the registry attaches once. A scenario is a set
// of DISABLED_ tests that the parent runs in a child process with the
// installation directory (and more environment) it names.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quon::testing {

// Runs the tests matching filter in a child whose QUONDIR5 is installDir;
// extra entries "NAME=value" are put into its environment. Returns the exit code.
int runScenario(const std::string& installDir, const std::string& filter, const std::vector<std::string>& env = {});

}  // namespace quon::testing
