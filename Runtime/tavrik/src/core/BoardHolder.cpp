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

// Whether a process is stopped (a signal, a debugger) as /proc tells it.
bool processStopped(int32_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'T' || line[close + 2] == 't');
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
    return boardHolderName(boardIndex).text;
}

BoardHolderName boardHolderName(int32_t boardIndex)
{
    QHalDevice* device = QHalGetDevice(boardIndex);
    if (!device)
        return {};
    BoardHolderName holder;
    const int32_t pid = QHalGetBoardInfoInt(device, QHAL_INFO_DMA_HOLDER);
    holder.text = boardHolder(device, -1);
    QHalPutDevice(device);
    holder.stopped = pid > 0 && processStopped(pid);
    return holder;
}

}  // namespace quon::runtime
