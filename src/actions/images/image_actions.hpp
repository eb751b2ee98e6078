// Handlers of the image actions (served by the images module): resizing, compressing,
// converting, cropping, rotating and watermarking the images of a folder or of the previous
// step, and drawing QR codes.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

ActionResult resize_images(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult compress_images(const ActionSettings& settings, ActionContext& context,
                             StateManager& state);
ActionResult convert_image_format(const ActionSettings& settings, ActionContext& context,
                                  StateManager& state);
ActionResult crop_images(const ActionSettings& settings, ActionContext& context,
                         StateManager& state);
ActionResult rotate_images(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult add_watermark(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult generate_qr_code(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);

}  // namespace pavix::actions
