#pragma once
// What a caller does with a feature, for the tests that time it: a read of
// the kind's value, a write of the value it holds, a command's execution,
// and the CPU time such work takes.
#include "GenApi.h"

#include <ctime>

namespace quon::genicam::testing {

// A second of work as this build spends it: the sanitizers take a few times longer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kCpuSecond = 4.0;
#else
inline constexpr double kCpuSecond = 1.0;
#endif

// The calling thread's CPU time: the work is synchronous, and on a machine
// busy with other work the wall time measures the scheduler.
inline double ThreadCpuSeconds()
{
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

// Reads a node the way its kind is read; a value the camera cannot give
// still took its reads.
inline void ReadNode(GenApi::INode* node)
{
    using namespace GenApi;
    try {
        if (auto* integer = dynamic_cast<IInteger*>(node))
            integer->GetValue();
        else if (auto* number = dynamic_cast<IFloat*>(node))
            number->GetValue();
        else if (auto* flag = dynamic_cast<IBoolean*>(node))
            flag->GetValue();
        else if (auto* entry = dynamic_cast<IEnumEntry*>(node))
            entry->GetValue();
        else if (auto* command = dynamic_cast<ICommand*>(node))
            command->IsDone();
        else if (auto* value = dynamic_cast<IValue*>(node))
            value->ToString();  // an enumeration's text, a string
    } catch (const GenICam::GenericException&) {
    }
}

// Writes a node with the value it holds, or executes a command. Throws what
// the node map throws (read-only, out of range, the call's budget spent).
inline void WriteBack(GenApi::INode* node)
{
    using namespace GenApi;
    if (auto* integer = dynamic_cast<IInteger*>(node))
        integer->SetValue(integer->GetValue());
    else if (auto* number = dynamic_cast<IFloat*>(node))
        number->SetValue(number->GetValue());
    else if (auto* flag = dynamic_cast<IBoolean*>(node))
        flag->SetValue(flag->GetValue());
    else if (auto* enumeration = dynamic_cast<IEnumeration*>(node))
        enumeration->SetIntValue(enumeration->GetIntValue());
    else if (auto* command = dynamic_cast<ICommand*>(node))
        command->Execute();
}

}  // namespace quon::genicam::testing
