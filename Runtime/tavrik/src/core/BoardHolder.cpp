#include "core/BoardHolder.h"

#include "ReadBounds.h"
#include "FileOpen.h"

#include "HalCalls.h"

#include <fstream>
#include <unistd.h>

namespace quon::runtime {

using templates::platform::HalResult;
namespace {

// The program name of a process, when /proc lets us read it.
std::string commandOf(int32_t pid)
{
    quon::templates::platform::PlainFileInput file("/proc/" + std::to_string(pid) + "/comm", quon::templates::platform::kKernelText, quon::templates::platform::PlainFileInput::Source::kernelFile);
    std::string name;
    std::getline(file, name);
    return name;
}

// Whether a process is stopped (a signal, a debugger) as /proc tells it.
bool processStopped(int32_t pid)
{
    quon::templates::platform::PlainFileInput file("/proc/" + std::to_string(pid) + "/stat", quon::templates::platform::kKernelText, quon::templates::platform::PlainFileInput::Source::kernelFile);
    std::string line;
    std::getline(file, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'T' || line[close + 2] == 't');
}

// "process 4242 (grab)"; empty for no process.
std::string processText(int32_t pid)
{
    if (pid <= 0)
        return {};
    if (pid == static_cast<int32_t>(::getpid()))
        return "this process (another of its grabbers)";
    const std::string name = commandOf(pid);
    return "process " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

}  // namespace

std::string boardHolder(QHalDevice* device, int32_t channel)
{
    if (!device)
        return {};
    const std::string key =
        channel < 0 ? std::string(QHAL_INFO_DMA_HOLDER) : QHAL_INFO_DMA_HOLDER_PREFIX + std::to_string(channel);
    // A holder that cannot be read is named by nobody, not by the refusal's code.
    const HalResult<int32_t> pid = templates::hal::boardInfoInt(device, key.c_str());
    return pid.ok() ? processText(pid.value()) : std::string();
}

std::string boardHolder(int32_t boardIndex)
{
    return boardHolderName(boardIndex).text;
}

BoardHolderName boardHolderName(int32_t boardIndex)
{
    const HalResult<QHalDevice*> got = templates::hal::getDevice(boardIndex);
    if (!got.ok() || !got.value())
        return {};
    QHalDevice* device = got.value();
    BoardHolderName holder = boardHolderName(device);
    (void)QHalPutDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
    return holder;
}

BoardHolderName boardHolderName(QHalDevice* device)
{
    BoardHolderName holder;
    const HalResult<int32_t> read = templates::hal::boardInfoInt(device, QHAL_INFO_DMA_HOLDER);
    const int32_t pid = read.ok() ? read.value() : 0;
    if (pid <= 0)
        return holder;
    holder.text = processText(pid);
    holder.stopped = processStopped(pid);
    return holder;
}

}  // namespace quon::runtime
