// Planner documentation of the image actions: per type its description line, free text and a full
// example settings object, from which the planner's catalogue entry is cut. Included by the
// catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view resize_images = R"DOC(Resize images to a width and/or height

Takes the images matching file_pattern in source_folder and its subfolders (aliases
input_folder and pattern), or the previous step's images. With width or height alone the other
side keeps the proportions; with both the image is stretched to exactly that size. Returns data
resized_count, output_folder, images (original, resized, sizes), errors.

    {
        "type": "resize_images",
        "source_folder": "~/Pictures/Vacation",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Vacation_web",  # optional, default resized inside source_folder
        "width": 1200,  # optional, default none; give width, height or both
        "height": 800,  # optional, default none; leave out to keep the proportions
        "format": "JPEG",  # optional, default the input's format; JPEG, PNG or WEBP
        "quality": 85,  # optional, default 85; 1 to 100
        "file_pattern": "*.jpg,*.jpeg,*.png",  # optional, default "*.jpg,*.jpeg,*.png,*.JPG,*.JPEG,*.PNG"
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Each text has the same shape: a one-line description, a blank line, prose, a blank line, and an
// example object indented by four spaces whose # notes mark each key's default. As compress_images
// does, max_height is looked at only when the width limit did not apply. For example, a 4000x3000
// photo with max_width 1920 becomes 1920x1440, and a 1000x3000 one with max_height 1080 becomes
// 360x1080.
inline constexpr std::string_view compress_images = R"DOC(Re-encode images smaller, optionally shrinking them

Takes the .jpg, .jpeg and .png images in source_folder and its subfolders (alias input_folder),
or the previous step's images, shrinks those wider than max_width (else taller than max_height)
and saves them into output_folder; convert_to_webp writes .webp files instead. Returns data
compressed_count, total_saved_bytes, output_folder, images.

    {
        "type": "compress_images",
        "source_folder": "~/Pictures/Blog",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Blog_compressed",  # optional, default compressed inside source_folder
        "quality": 75,  # optional, default 75; 1 to 100
        "max_width": 1920,  # optional, default none
        "max_height": 1080,  # optional, default none; used only when max_width did not apply
        "convert_to_webp": false,  # optional, default false
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Size is pixels per module and border is quiet-zone modules, so each side of the image is
// (modules + 2 × border) × size pixels. A 25-module code with the defaults gives (25 + 8) × 10 =
// 330 pixels. Unlike the other keys, data and output_file carry no note, so the example shows them
// without a default.
inline constexpr std::string_view generate_qr_code = R"DOC(Draw a QR code for a text or URL

Writes a black-on-white QR code image to output_file (folders are created); size is the pixel
size of one module, border the width of the quiet zone in modules. Returns data output_file and
data (the encoded text).

    {
        "type": "generate_qr_code",
        "data": "https://www.example.com/menu",
        "output_file": "~/Pictures/QR/menu_qr.png",
        "size": 10,  # optional, default 10
        "border": 4  # optional, default 4
    }
)DOC";

// Each output keeps the input's stem with output_format as its extension, so shot.png with
// output_format jpg becomes shot.jpg in output_folder. Quality is described only for jpg and webp.
// output_folder carries no note in the example, so no default is shown for it.
inline constexpr std::string_view convert_image_format = R"DOC(Convert images to another format

Takes the .jpg, .jpeg, .png, .webp, .bmp, .gif and .tiff images of input_folder and its
subfolders, or the previous step's files, and writes each as <name>.<output_format> into
output_folder; transparency becomes white in JPEG. Returns data converted_files (paths).

    {
        "type": "convert_image_format",
        "input_folder": "~/Pictures/Screenshots",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Screenshots_jpg",
        "output_format": "jpg",  # optional, default "png"; jpg, png, webp, bmp, gif or tiff
        "quality": 85,  # optional, default 85; for jpg and webp
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Because right and bottom are excluded, the example box is right minus left by bottom minus top:
// 1920 − 0 = 1920 wide and 1180 − 100 = 1080 tall. A box reaching past the image edge still gives
// the full box size, with the outside area black.
inline constexpr std::string_view crop_images = R"DOC(Crop every image to one box

The box runs from left, top to right, bottom in pixels (right and bottom excluded); parts
outside the image come out black. Takes the .jpg, .jpeg, .png, .webp and .bmp images of
input_folder and its subfolders, or the previous step's files. Returns data cropped_files.

    {
        "type": "crop_images",
        "input_folder": "~/Pictures/Scans",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Scans_cropped",
        "left": 0,  # optional, default 0
        "top": 100,  # optional, default 0
        "right": 1920,  # required; excluded
        "bottom": 1180,  # required; excluded
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Since the canvas grows to fit, 90 or 270 degrees swaps the sides (1920x1080 becomes 1080x1920)
// and 180 keeps them. Any other angle gives a canvas larger than the input.
inline constexpr std::string_view rotate_images = R"DOC(Rotate images clockwise

Rotates the .jpg, .jpeg, .png, .webp and .bmp images of input_folder and its subfolders, or the
previous step's files, clockwise by degrees; the canvas grows to fit the rotated image.
Returns data rotated_files (paths).

    {
        "type": "rotate_images",
        "input_folder": "~/Pictures/Scans",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Scans_rotated",
        "degrees": 90,  # optional, default 90; clockwise, e.g. 90, 180 or 270
        "use_previous_data": false  # optional, default false
    }
)DOC";

// Opacity is a 0-to-255 alpha, so the default 128 draws the text at about half strength. The text
// names five position values, and the example uses one of them.
inline constexpr std::string_view add_watermark = R"DOC(Draw a text watermark on images

Draws text in white in a corner or the centre of every .jpg, .jpeg, .png and .webp image of
input_folder and its subfolders, or of the previous step's files, and saves the results into
output_folder. Returns data watermarked_files (paths).

    {
        "type": "add_watermark",
        "input_folder": "~/Pictures/Portfolio",  # required unless use_previous_data is true
        "output_folder": "~/Pictures/Portfolio_watermarked",
        "text": "Example Studio 2025",  # optional, default "Watermark"
        "position": "bottom-right",  # optional, default "bottom-right"; top-left, top-right, bottom-left, bottom-right or center
        "opacity": 128,  # optional, default 128; 0 (invisible) to 255 (solid)
        "use_previous_data": false  # optional, default false
    }
)DOC";

// clang-format on

}  // namespace pavix::actions::docs
