// The CIM SoftwareElementState values kernel-module instances carry: the
// plug-in publishes them, the host program reads them back.
#pragma once

#include <cstdint>

// A module that is loaded.
constexpr std::uint16_t kStateRunning = 3;
// A module that is installed and could be loaded.
constexpr std::uint16_t kStateExecutable = 2;
