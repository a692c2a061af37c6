#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

void TModInfoPluginCallbacks::PublishKernelModules(const boost::shared_ptr<ICIMNamespace>&, const boost::shared_ptr<ICIMClass>&) {}
