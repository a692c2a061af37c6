// The host's own objects, read from the system the plug-in is shown.
#pragma once

#include <boost/shared_ptr.hpp>

#include "host/memory.h"

// The namespace "root/cimv2" with the host's operating-system and computer-
// system names and, when the BIOS version can be read, the class
// "VEXOSG_SystemBIOSElement" with its one instance.
boost::shared_ptr<NVEXOTAVI20::TMemoryNamespace> MakeSystemNamespace();
