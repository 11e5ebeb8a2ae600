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

// From opening until closing, under namedObjectsMutex. An object opened
// after the end has nobody left to give it back: it gives its name back at
// once.
void registerForLibraryEnd(GivenBackAtLibraryEnd* object);
void unregisterFromLibraryEnd(GivenBackAtLibraryEnd* object);

}  // namespace quon::templates::platform
