// The process's plug-in manager as tests, benchmarks and fuzzers start it.
#pragma once

#include <boost/shared_ptr.hpp>

#include "host/framework/plugin.h"

namespace NVEXOTAVI20 {

// Forgets every plug-in the process's manager holds, so that the objects a
// test makes are the only ones registered and those it deleted are gone;
// returns that manager.
boost::shared_ptr<TPluginManagerNamespace> ResetPluginManager();

}  // namespace NVEXOTAVI20
