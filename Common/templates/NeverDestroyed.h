#pragma once
// A function-local static that is made on first use and never destroyed.
// What a library export or a library thread can reach must outlive every
// user: atexit handlers registered before the library's first call, other
// threads of the application and the library's own threads all run while
// the exit handlers destroy statics. The object lives in the static's own
// storage, so the leak checker sees what it holds as reachable.
//
//     const std::map<int, Handler>& handlers()
//     {
//         static NeverDestroyed<std::map<int, Handler>> table{...};
//         return *table;
//     }
//
// Objects that own something outside the process (a name in /dev/shm, a
// socket file) give it back at the library's end instead (LibraryEnd.h).
#include <new>
#include <utility>

namespace quon::templates {

template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    // A braced list of the object's own: names{{{"a", 1}, {"b", 2}}}.
    explicit NeverDestroyed(T&& value) { ::new (static_cast<void*>(storage_)) T(std::move(value)); }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quon::templates
