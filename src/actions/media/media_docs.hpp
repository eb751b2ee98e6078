// Planner documentation of the audio and video actions: per type its description line, free text
// and a full example settings object, from which the planner's catalogue entry is cut. Included by
// the catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view compress_video = R"DOC(Re-encode a video or the videos of a folder, optionally only those above a size and optionally deleting the originals

input_folder is one video file or a folder (its videos matching file_pattern, not subfolders);
outputs are <name>_compressed files in output_folder.
delete_original permanently deletes an original, and only when its compressed copy came out
smaller. Needs ffmpeg. Returns data compressed_count, total_saved_mb, files, errors, output_folder.

    {
        "type": "compress_video",
        "input_folder": "~/Movies/Screen Recordings",
        "output_folder": "~/Movies/Compressed Recordings",  # optional, default compressed inside the folder (beside a file)
        "file_pattern": "*.mp4,*.mov,*.MP4,*.MOV",  # optional, default "*.mp4,*.mov,*.avi,*.mkv,*.MP4,*.MOV,*.AVI,*.MKV"
        "codec": "h264",  # optional, default "h264"; h264, h265 or hevc
        "quality": "medium",  # optional, default "medium"; low (smallest files), medium or high
        "max_size_mb": 200,  # optional, default 0 (every size); only files larger than this
        "delete_original": false  # optional, default false; deletes an original only when its copy is smaller
    }
)DOC";

// Text for extract_audio_from_video. Its defaults match the handler: mp3, the four lower-case
// patterns, and audio_extracted inside a folder or beside a single file. The advice to prefer mp3
// follows from the handler encoding only mp3 with libmp3lame and stream-copying every other
// format.
inline constexpr std::string_view extract_audio_from_video = R"DOC(Extract the audio track of videos into audio files

input_folder is one video file or a folder (its videos matching file_pattern, not subfolders).
Prefer mp3: it is encoded, while wav and aac copy the audio stream unchanged, which fails when
the stream does not suit that format. Needs ffmpeg. Returns data extracted_count, files
(video, audio, format), errors, output_folder.

    {
        "type": "extract_audio_from_video",
        "input_folder": "~/Movies/Lectures",
        "output_folder": "~/Music/Lectures",  # optional, default audio_extracted inside the folder (beside a file)
        "output_format": "mp3",  # optional, default "mp3"; mp3, wav or aac (wav and aac copy the stream unchanged)
        "file_pattern": "*.mp4,*.mov,*.avi,*.mkv"  # optional, default "*.mp4,*.mov,*.avi,*.mkv"
    }
)DOC";

// Text for transcribe_audio_local. The default name <stem>_transcript.<format> beside the input
// matches the handler. The handler also takes the written form from an output_file ending in .txt,
// .srt or .vtt, so in the example interview_01.srt is written as srt even though format says txt.
inline constexpr std::string_view transcribe_audio_local = R"DOC(Write a transcript file for an audio file

Recognises the speech of the audio file on this machine (English) and writes it as plain text,
or as srt or vtt subtitles with the times of the words. Without output_file it is
<name>_transcript with the extension format, beside the input. Returns data input_file,
output_file, format.

    {
        "type": "transcribe_audio_local",
        "input_file": "~/Music/Interviews/interview_01.wav",
        "output_file": "~/Music/Interviews/interview_01.srt",  # optional, default <stem>_transcript.<format> beside the input
        "format": "txt",  # optional, default "txt"; txt, srt or vtt
        "language": "en"  # optional, default "en"; English is the installed model
    }
)DOC";

// Text for generate_video_thumbnails, matching the handler's fixed *.mp4,*.mov patterns and its
// default thumbnails folder in the input's parent. The example leaves out count, which the handler
// reads and ignores. timestamp is passed to ffmpeg's -ss unchecked.
inline constexpr std::string_view generate_video_thumbnails = R"DOC(Capture one still frame of each video as a JPEG image

input_folder is one video file or a folder (its .mp4, then .mov files, not subfolders); the
frame at timestamp is saved as <name>_thumb.jpg. The default output folder is thumbnails beside
the input folder, not inside it. Needs ffmpeg. Returns data generated_count, thumbnails
(video, thumbnail), output_folder.

    {
        "type": "generate_video_thumbnails",
        "input_folder": "~/Movies/Vlogs",
        "output_folder": "~/Pictures/Thumbnails",  # optional, default thumbnails beside the input
        "timestamp": "00:00:05"  # optional, default "00:00:05"; HH:MM:SS
    }
)DOC";

// SilenceDetector does the cutting: a stretch goes only when every window of the minimum length in
// it has an RMS at or below the threshold. For example, -40 dBFS means a mean energy per sample of
// 10^-4 (RMS 0.01 of full scale). A quiet stretch shorter than one window is never cut.
inline constexpr std::string_view trim_silence = R"DOC(Remove the silent stretches of an audio file

Cuts every stretch quieter than silence_threshold dBFS that lasts at least min_silence_duration
seconds and joins the rest, saved in the input's format. Returns data original_duration,
trimmed_duration, removed_duration (seconds) and output_file.

    {
        "type": "trim_silence",
        "input_file": "~/Music/Podcast/episode_12.wav",
        "output_file": "~/Music/Podcast/episode_12_trimmed.wav",  # optional, default <stem>_trimmed beside the input
        "silence_threshold": -40,  # optional, default -40; dBFS, lower keeps more
        "min_silence_duration": 1.0  # optional, default 1.0; seconds
    }
)DOC";

// Text for normalize_audio_levels. A peak 0.1 dB below full scale is 10^(-0.1/20), about 0.9886 of
// full scale, so the single gain for a file is that figure divided by the file's own peak.
inline constexpr std::string_view normalize_audio_levels = R"DOC(Raise or lower the volume of audio files so that their peaks reach just below full scale

input_folder is one audio file or a folder (its .mp3, then .wav files, not subfolders). Each
file gets one gain so that its loudest peak lands 0.1 dB below full scale, and is saved under
its own name in output_folder. Returns data normalized_count, files (original, normalized),
output_folder.

    {
        "type": "normalize_audio_levels",
        "input_folder": "~/Music/Podcast",
        "output_folder": "~/Music/Podcast Normalized"  # optional, default normalized beside the input
    }
)DOC";

// Text for batch_convert_media, matching the handler: a recursive glob for *.<input_format>, and
// converted inside input_folder or beside the first previous file. No codec options are passed, so
// ffmpeg goes by the output suffix. When two subfolders hold the same stem, the later commit
// replaces the earlier output.
inline constexpr std::string_view batch_convert_media = R"DOC(Convert every media file of one format into another format

Converts every file ending in .input_format in input_folder and all its subfolders (or the
previous step's files) into <name>.<output_format>; ffmpeg picks the codecs from the extension.
Same-named files of different subfolders overwrite each other. Needs ffmpeg. Returns data
converted_count, files (original, converted), errors, output_folder.

    {
        "type": "batch_convert_media",
        "input_folder": "~/Music/Recordings",  # required unless use_previous_data is true
        "input_format": "wav",  # required unless use_previous_data is true; without the dot
        "output_format": "mp3",  # required; without the dot
        "output_folder": "~/Music/Recordings_mp3",  # optional, default converted inside input_folder
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Text for video_compress_bulk. Its defaults differ from compress_video's: three lower-case
// patterns, compressed_bulk as the folder, no delete_original, and a parallel switch. Its returned
// data keys are the same as compress_video's.
inline constexpr std::string_view video_compress_bulk = R"DOC(Re-encode many videos with a chosen codec and quality, optionally two at a time

Compresses the videos matching file_pattern directly in input_folder (or the previous step's
files) into <name>_compressed files in output_folder; the originals are kept. h265 gives smaller
files. Needs ffmpeg. Returns data compressed_count,
total_saved_mb, files, errors, output_folder.

    {
        "type": "video_compress_bulk",
        "input_folder": "~/Movies/Raw",  # required unless use_previous_data is true
        "output_folder": "~/Movies/Compressed",  # optional, default compressed_bulk inside input_folder
        "codec": "h265",  # optional, default "h264"; h264 or h265
        "quality": "medium",  # optional, default "medium"; low (smallest files), medium or high
        "file_pattern": "*.mp4,*.mov,*.avi",  # optional, default "*.mp4,*.mov,*.avi"; case-sensitive
        "parallel": true,  # optional, default false; two encodings at a time
        "use_previous_data": false  # optional, default false
    }
)DOC";

// clang-format on

}  // namespace pavix::actions::docs
