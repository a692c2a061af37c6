#pragma once

// Everything in the host library is hidden unless marked: the plug-in and the
// host program see only the declared interface.
#define TAVI_API __attribute__((visibility("default")))
