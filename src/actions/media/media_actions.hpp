// Handlers of the audio and video actions (served by the media module): audio extraction,
// thumbnails, conversion and compression through the ffmpeg program, silence trimming and
// level normalisation through libsndfile, and transcription with PocketSphinx.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

ActionResult extract_audio_from_video(const ActionSettings& settings, ActionContext& context,
                                      StateManager& state);
ActionResult generate_video_thumbnails(const ActionSettings& settings, ActionContext& context,
                                       StateManager& state);
ActionResult batch_convert_media(const ActionSettings& settings, ActionContext& context,
                                 StateManager& state);
ActionResult video_compress_bulk(const ActionSettings& settings, ActionContext& context,
                                 StateManager& state);
ActionResult compress_video(const ActionSettings& settings, ActionContext& context,
                            StateManager& state);
ActionResult trim_silence(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult normalize_audio_levels(const ActionSettings& settings, ActionContext& context,
                                    StateManager& state);
ActionResult transcribe_audio_local(const ActionSettings& settings, ActionContext& context,
                                    StateManager& state);

}  // namespace pavix::actions
