// The media module: libsndfile and PocketSphinx stay in this shared library, loaded the first
// time an audio or video action runs. Video work is done by the ffmpeg program.
#include "actions/media/media_actions.hpp"
#include "engine/module_abi.hpp"

namespace {

const pavix::ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(compress_video),         PAVIX_HANDLER(extract_audio_from_video),
    PAVIX_HANDLER(transcribe_audio_local), PAVIX_HANDLER(generate_video_thumbnails),
    PAVIX_HANDLER(trim_silence),           PAVIX_HANDLER(normalize_audio_levels),
    PAVIX_HANDLER(batch_convert_media),    PAVIX_HANDLER(video_compress_bulk),
};

}  // namespace

PAVIX_DEFINE_MODULE(media, kHandlers, PAVIX_NO_MODULE_FUNCTIONS)
