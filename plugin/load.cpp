// Only the shared plug-in carries this file: loading the library creates and
// registers the plug-in object. Tests build the same class without it.
#include "plugin/modinfo.h"

namespace {

void ModInfoInit() {
    // The plug-in manager holds the only pointer from here on; the object
    // deletes itself in PrepareForUnload.
    new TModInfoPluginCallbacks;
}

struct TLoadTrigger {
    TLoadTrigger() { ModInfoInit(); }
} loadTrigger;

}  // namespace
