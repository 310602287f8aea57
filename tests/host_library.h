// HostLibrary: loads the built library by path and resolves entry points by
// name, the way a host (R's .C, Python's ctypes) reaches them.
//
//   HostLibrary lib;                                  // dlopen(VESK_LIBRARY_PATH)
//   auto f = lib.get<void(const int*, ...)>("name");  // function type or pointer type
//
// A library that does not load or a missing symbol fails the current test
// with the loader's message and throws, so the test stops there instead of
// calling through a null pointer.
#ifndef VESK_TESTS_HOST_LIBRARY_H
#define VESK_TESTS_HOST_LIBRARY_H

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#ifndef VESK_LIBRARY_PATH
#error "VESK_LIBRARY_PATH must name the built library"
#endif

class HostLibrary {
public:
    explicit HostLibrary(const char* path = VESK_LIBRARY_PATH)
        : path_(path), handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) {
            const char* err = dlerror();
            const std::string msg = "cannot load " + path_ + ": " + (err ? err : "?");
            ADD_FAILURE() << msg;
            throw std::runtime_error(msg);
        }
    }
    ~HostLibrary()
    {
        if (handle_)
            dlclose(handle_);
    }
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // Fn may be a function type (void(int*)) or a function pointer type.
    template <class Fn>
    auto get(const char* name) ->
        typename std::conditional<std::is_function<Fn>::value, Fn*, Fn>::type
    {
        using Ptr = typename std::conditional<std::is_function<Fn>::value, Fn*, Fn>::type;
        dlerror();
        void* sym = dlsym(handle_, name);
        const char* err = dlerror();
        if (!sym || err) {
            const std::string msg = std::string("symbol ") + name + " not exported by " + path_ +
                                    (err ? std::string(": ") + err : std::string());
            ADD_FAILURE() << msg;
            throw std::runtime_error(msg);
        }
        return reinterpret_cast<Ptr>(sym);
    }

    // Whether the library exports `name` (no failure when it does not).
    bool exports(const char* name) const { return dlsym(handle_, name) != nullptr; }

private:
    std::string path_;
    void* handle_;
};

#endif
