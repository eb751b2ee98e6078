// The images module: libvips and libqrencode stay in this shared library, loaded the first time
// an image is worked on. It also serves the batch actions their in-place resize.
#include "actions/images/image_actions.hpp"
#include "engine/module_abi.hpp"
#include "formats/image_resize.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(resize_images),    PAVIX_HANDLER(compress_images),
    PAVIX_HANDLER(generate_qr_code), PAVIX_HANDLER(convert_image_format),
    PAVIX_HANDLER(crop_images),      PAVIX_HANDLER(rotate_images),
    PAVIX_HANDLER(add_watermark),
};

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::kResizeImageExact, &pavix::resize_image_exact),
};

}  // namespace

PAVIX_DEFINE_MODULE(images, kHandlers, kFunctions)
