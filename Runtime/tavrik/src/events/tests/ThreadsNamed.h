#pragma once
// Threads of this process by name (/proc/self/task/<id>/comm): shows whether
// a component's worker threads have really ended, not just been let go.
#include <dirent.h>

#include <fstream>
#include <string>

namespace quon::runtime::testing {

inline int threadsNamed(const char* name)
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            std::getline(comm, text);
            count += text == name;
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace quon::runtime::testing
