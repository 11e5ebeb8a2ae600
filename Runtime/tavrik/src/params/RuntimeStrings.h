#pragma once
// Texts of type 22 that the runtime itself handed out (C heap). Only these
// may be freed by the runtime on an applet's behalf: a pointer the runtime
// never allocated is refused instead of passed to free.
//
// Thread guarantees: all functions are thread-safe.
namespace quon::runtime {

void registerRuntimeString(char* text);
// Frees the text and returns true when the runtime handed it out; false
// (nothing freed) for any other pointer.
bool releaseRuntimeString(char* text);

}  // namespace quon::runtime
