#pragma once
// The Windows clipboard: Unicode text, device-independent bitmaps and Explorer's file-drop list.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clipboard.h"

namespace larkscrib::platform::win32 {

// CF_DIB bytes (a BITMAPINFOHEADER, then the pixels) for the image: 32 bits per pixel,
// rows bottom-up as the format has them.
std::string image_to_dib(const ClipboardImage& image);

// The image in CF_DIB bytes: 24 or 32 bits per pixel, either row order; an error for other
// formats, compressed data or a size that the bytes do not hold.
Result<ClipboardImage> dib_to_image(std::string_view dib);

// CF_HDROP bytes (a DROPFILES header, then the wide paths, each closed by a NUL, and a NUL).
std::string paths_to_drop_list(const std::vector<std::string>& paths);

}  // namespace larkscrib::platform::win32
