#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

void TModInfoPluginCallbacks::PublishModulesConfiguration(const boost::shared_ptr<ICIMNamespace>&, const boost::shared_ptr<ICIMClass>&) {}
