#pragma once
// Named objects that a library copy still holds when it ends give their names
// back then, as their last closer would: some owners live as long as the
// process (singletons that are never destroyed, a lock left taken), and
// /dev/shm keeps nothing that no process uses. The end of a library copy is
// the loader's finalisation at a normal end of the process, or its
// unloading; at a normal end it comes after every atexit handler and static
// destructor of the application, so nothing of the process uses the objects
// any more, and the boards they lock stay locked for other processes until
// then.

#include <string>

namespace quon::templates::platform {

class GivenBackAtLibraryEnd {
public:
    // Gives the name back as the last closer would (removes it when no other
    // process holds it); the object keeps only what it maps. Called under
    // namedObjectsMutex.
    virtual void releaseName() = 0;

protected:
    ~GivenBackAtLibraryEnd() = default;
};

// Making a named object, under one hold of namedObjectsMutex: first
// refuseOnceLibraryEnded, then whatever the object makes (a file, a block, a
// socket), then registerForLibraryEnd. The end then either comes first, and
// nothing is made, or gives back what was made: a thread that opens while
// another ends the process leaves nothing behind.

// Throws std::runtime_error naming what once the end of this library copy has
// begun: nobody would be left to give a new name back.
void refuseOnceLibraryEnded(const std::string& what);

// From opening until closing, under namedObjectsMutex. An object registered
// after the end gives its name back at once.
void registerForLibraryEnd(GivenBackAtLibraryEnd* object);
void unregisterFromLibraryEnd(GivenBackAtLibraryEnd* object);

// dlopen(3), unless the end of this library copy has begun: then null with
// errno ECANCELED, and nothing is loaded. A library loaded while the loader
// finalises the process's libraries would have the constructors of those
// already finalised (this copy's among them) run again. The end begins with
// the first of this copy's finalisers, before its static destructors, and
// lets an opening that began before it finish (a few seconds at most); at a
// normal end of the process it begins with exit()'s handler of this copy,
// before the loader picks the libraries it finalises.
// Every dlopen of the libraries goes through here.
void* openLibraryUnlessEnded(const char* path, int flags);

// Whether openLibraryUnlessEnded refuses from now on.
bool libraryEndHasBegun();

// What the loader runs at the end of the library copy: gives back every
// named object still open; from then on none is made. Tests run it in a
// child of fork.
void giveBackAtLibraryEnd();

}  // namespace quon::templates::platform
