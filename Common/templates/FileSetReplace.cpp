#include "FileSetReplace.h"

#include <csignal>
#include <memory>
#include <pthread.h>

namespace quon::templates::platform {

// The set's own access to the halves of a save.
class FileSetReplacement {
public:
    static FileWriteResult open(FileReplacement& file, const std::string& path)
    {
        file.holdUntilCommit();
        return file.open(path);
    }
    static FileWriteResult prepare(FileReplacement& file) { return file.prepare(true); }
    static FileWriteResult commit(FileReplacement& file) { return file.commit(); }
    static void putBack(FileReplacement& file) { file.putBack(); }
    static void settle(FileReplacement& file) { file.settle(); }
    // Renames first, then writes in place, then devices and pipes.
    static int order(const FileReplacement& file) { return file.isStream() ? 2 : file.replacesInPlace() ? 1 : 0; }
};

namespace {

// The signals that end a program, held by this thread while it lives.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            sigaddset(&ending, signal);
        held_ = ::pthread_sigmask(SIG_BLOCK, &ending, &before_) == 0;
    }
    ~EndingSignalsHeld()
    {
        if (held_)
            ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_{};
    bool held_ = false;
};

}  // namespace

FileSetResult replaceFiles(const std::vector<FileInSet>& files)
{
    using Access = FileSetReplacement;
    std::vector<std::unique_ptr<FileReplacement>> set;
    set.reserve(files.size());
    for (size_t index = 0; index < files.size(); ++index) {
        set.push_back(std::make_unique<FileReplacement>());
        FileReplacement& file = *set.back();
        if (const FileWriteResult opened = Access::open(file, files[index].path); !opened.ok())
            return {index, opened};
        file.write(files[index].contents);
        if (const FileWriteResult prepared = Access::prepare(file); !prepared.ok())
            return {index, prepared};
    }
    std::vector<size_t> order;
    for (int pass = 0; pass < 3; ++pass)
        for (size_t index = 0; index < set.size(); ++index)
            if (Access::order(*set[index]) == pass)
                order.push_back(index);
    const EndingSignalsHeld held;
    for (size_t done = 0; done < order.size(); ++done) {
        const FileWriteResult committed = Access::commit(*set[order[done]]);
        if (committed.ok())
            continue;
        const size_t failed = order[done];
        while (done-- > 0)
            Access::putBack(*set[order[done]]);
        return {failed, committed};
    }
    for (const auto& file : set)
        Access::settle(*file);
    return {};
}

}  // namespace quon::templates::platform
