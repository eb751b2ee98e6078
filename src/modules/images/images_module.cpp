// The images module: libvips stays in this shared library, loaded the first time an image is
// worked on.
#include "engine/module_abi.hpp"
#include "formats/image_resize.hpp"

namespace {

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::kResizeImageExact, &pavix::resize_image_exact),
};

}  // namespace

PAVIX_DEFINE_MODULE(images, PAVIX_NO_MODULE_HANDLERS, kFunctions)
