// Thread-local slot: a process-wide key whose value is per thread.
#pragma once

#include <pthread.h>

namespace kovela::platform {

class TlsSlot {
public:
    using Destructor = void (*)(void *);

    // Takes the key; `destructor` receives a thread's value when that thread
    // exits. When no key can be had the process ends through FatalAppExit.
    explicit TlsSlot(Destructor destructor);
    TlsSlot(const TlsSlot &) = delete;
    TlsSlot &operator=(const TlsSlot &) = delete;

    void *Get() const { return pthread_getspecific(key_); }
    void Set(void *value) const { pthread_setspecific(key_, value); }

private:
    pthread_key_t key_;
};

}  // namespace kovela::platform
