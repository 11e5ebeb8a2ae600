#include "core/BoardHolder.h"

#include <fstream>
#include <unistd.h>

namespace quon::runtime {
namespace {

// The program name of a process, when /proc lets us read it.
std::string commandOf(int32_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

}  // namespace

std::string boardHolder(QHalDevice* device, int32_t channel)
{
    if (!device)
        return {};
    const std::string key =
        channel < 0 ? std::string(QHAL_INFO_DMA_HOLDER) : QHAL_INFO_DMA_HOLDER_PREFIX + std::to_string(channel);
    const int32_t pid = QHalGetBoardInfoInt(device, key.c_str());
    if (pid <= 0)
        return {};
    if (pid == static_cast<int32_t>(::getpid()))
        return "this process (another of its grabbers)";
    const std::string name = commandOf(pid);
    return "process " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

std::string boardHolder(int32_t boardIndex)
{
    QHalDevice* device = QHalGetDevice(boardIndex);
    if (!device)
        return {};
    std::string holder = boardHolder(device, -1);
    (void)QHalPutDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
    return holder;
}

}  // namespace quon::runtime
