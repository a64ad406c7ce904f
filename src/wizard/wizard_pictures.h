#pragma once
// The wizard's own pictures, drawn in code so the program needs no image files: the watermark
// of the exterior pages, the header picture of the interior pages, and the program's icon.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <array>

// Sizes in device-independent pixels; drawn at the screen's pixel ratio. The watermark's height
// sets the least height of the pages that show it (the sheet does not shrink the picture): with
// the buttons below it and a window frame it must stay within a screen of 400 such pixels (a
// 1280x800 screen at scale factor 2).
inline constexpr int wizard_watermark_width = 164;
inline constexpr int wizard_watermark_height = 280;
inline constexpr int wizard_header_size = 49;

QPixmap wizard_watermark(qreal pixel_ratio = 1.0);
QPixmap wizard_header_picture(qreal pixel_ratio = 1.0);
// The sizes the icon is drawn at for the window and the desktop's icon themes.
inline constexpr std::array<int, 8> wizard_icon_sizes{16, 22, 24, 32, 48, 64, 128, 256};

// The program's icon at one size in pixels. Drawn into an image, so it needs no display: the
// build draws the desktop's icon files with it.
QImage wizard_icon_image(int size);
QIcon wizard_icon();
