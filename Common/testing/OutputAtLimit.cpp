/*
 * Lets a child process print into a file near its size limit, then checks what arrived. The filler
 * written before the child prints is compared again when the output is read back.
 */
#include "OutputAtLimit.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace quon::testing {

bool standardOutputAtLimit(const std::filesystem::path& file, size_t held, bool append, rlim_t limit)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(held, 'o');
    // Text still in the stdio buffer would otherwise land in the new file once descriptor 1 is
    // replaced.
    std::fflush(stdout);
    const int fd = ::open(file.c_str(), O_WRONLY | (append ? O_APPEND : 0));
    if (fd < 0 || ::lseek(fd, 0, SEEK_END) != off_t(held) || ::dup2(fd, STDOUT_FILENO) < 0)
        return false;
    ::close(fd);
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit fsize{limit, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &fsize) == 0;
}

std::string printedAfter(const std::filesystem::path& file, size_t held)
{
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    if (all.size() < held || all.compare(0, held, std::string(held, 'o')) != 0)
        return "(the bytes held before were changed)";
    return all.substr(held);
}

std::string wholeLinesWithin(const std::string& text, size_t room)
{
    size_t end = 0;
    // The newline counts towards the room: "ab\ncd\n" with room 5 gives "ab\n", as the second line
    // would need 6.
    for (size_t next; (next = text.find('\n', end)) != std::string::npos && next + 1 <= room;)
        end = next + 1;
    return text.substr(0, end);
}

}  // namespace quon::testing
