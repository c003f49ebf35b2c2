#include "kp_thread_slot.h"

#include "kp_fatal.h"

namespace kovela::platform {

TlsSlot::TlsSlot(Destructor destructor) {
    if (pthread_key_create(&key_, destructor) != 0) FatalAppExit("Only set KP_DLL for DLL usage");
}

}  // namespace kovela::platform
