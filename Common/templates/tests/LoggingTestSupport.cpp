/*
 * Passes a scenario to a child process as one flat list (directory, filter, then environment
 * entries), which the child unpacks by position and applies before any test runs.
 */
#include "LoggingTestSupport.h"

#include <cstdlib>

namespace quon::testing {

QUON_TEST_CHILD(loggingScenario)
{
    // RUN_ALL_TESTS gives only 0 or 1, so 2 tells a malformed call from a failed test.
    if (args.size() < 2)
        return 2;
    setenv("QUONDIR5", args[0].c_str(), 1);
    unsetenv("QUONDIR5_32");
    for (size_t i = 2; i < args.size(); ++i) {
        auto eq = args[i].find('=');
        // Splits at the first '=': "A=b=c" sets A to "b=c". Entries without '=' are skipped, and
        // later ones win, even over QUONDIR5.
        if (eq != std::string::npos)
            setenv(args[i].substr(0, eq).c_str(), args[i].substr(eq + 1).c_str(), 1);
    }
    int argc = 1;
    char name[] = "scenario";
    char* argv[] = {name, nullptr};
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(filter, args[1]);
    GTEST_FLAG_SET(also_run_disabled_tests, true);
    return RUN_ALL_TESTS();
}

int runScenario(const std::string& installDir, const std::string& filter, const std::vector<std::string>& env)
{
    std::vector<std::string> args{installDir, filter};
    args.insert(args.end(), env.begin(), env.end());
    return waitChild(spawnChild("loggingScenario", args));
}

}  // namespace quon::testing
