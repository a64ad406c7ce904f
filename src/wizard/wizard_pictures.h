#pragma once
// The wizard's own pictures, drawn in code so the program needs no image files: the watermark
// of the exterior pages, the header picture of the interior pages, and the program's icon.
#include <QIcon>
#include <QPixmap>

// Sizes in device-independent pixels; drawn at the screen's pixel ratio.
inline constexpr int wizard_watermark_width = 164;
inline constexpr int wizard_watermark_height = 314;
inline constexpr int wizard_header_size = 49;

QPixmap wizard_watermark(qreal pixel_ratio = 1.0);
QPixmap wizard_header_picture(qreal pixel_ratio = 1.0);
QIcon wizard_icon();
