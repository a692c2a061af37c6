// modinfo output through the detail reader, under a be2iscsi path so the version rule runs too.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "inventory/readers.h"

namespace {

bool Clean(const std::string& value) {
    for (unsigned char c : value)
        if (c != '\r' && c != '\n' && (c < 0x20 || c > 0x7F))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    TModule module;
    module.Path = "/lib/modules/6.1.0/kernel/drivers/scsi/be2iscsi/be2iscsi.ko";
    ReadModinfoOutput(output, module);
    FUZZ_CHECK(module.UnknownFields.size() == module.UnknownFieldValues.size());
    FUZZ_CHECK(module.Path == "/lib/modules/6.1.0/kernel/drivers/scsi/be2iscsi/be2iscsi.ko");
    for (const std::string* field : {&module.Description, &module.License, &module.Author, &module.Version,
                                     &module.Vermagic, &module.SrcVersion, &module.Supported})
        FUZZ_CHECK(Clean(*field));
    for (const auto* list : {&module.Aliases, &module.Parms, &module.ParmTypes, &module.UnknownFieldValues})
        for (const std::string& value : *list)
            FUZZ_CHECK(Clean(value));
    return 0;
}
