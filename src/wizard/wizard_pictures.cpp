#include "wizard/wizard_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
// A table of rows (the DBF side) beside a drum (the server side), joined by an arrow: what
// the program does, at any size. `box` is the square the motif fills; positions below are in
// tenths of its side.
void draw_motif(QPainter& painter, const QRectF& box) {
    const qreal unit = box.width() / 10.0;
    // Below about 32 pixels hairlines, four rows and three discs blur into grey: fewer, firmer
    // lines read better at the sizes of menus and panels.
    const bool small = box.width() < 30.0;
    const qreal line = small ? std::max(1.0, unit * 0.3) : unit * 0.15;
    const int rows = small ? 2 : 4;
    const int discs = small ? 2 : 3;
    const qreal top = box.top() + unit * 1.5;
    const qreal height = unit * 7;
    const QColor outline(40, 60, 90);
    painter.setRenderHint(QPainter::Antialiasing);
    // The table: a header band and its rows.
    const QRectF table(box.left() + unit * 0.4, top, unit * 3.8, height);
    const qreal band = unit * 1.4;
    painter.setPen(QPen(outline, line));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawRect(table);
    painter.fillRect(QRectF(table.left(), table.top(), table.width(), band), QColor(250, 200, 70));
    for (int row = 1; row <= rows; ++row) {
        const qreal y = table.top() + band + (table.height() - band) * (row - 1) / rows;
        painter.drawLine(QPointF(table.left(), y), QPointF(table.right(), y));
    }
    // The arrow.
    QPainterPath arrow;
    const qreal mid = top + height / 2;
    arrow.moveTo(box.left() + unit * 4.5, mid - unit * 0.4);
    arrow.lineTo(box.left() + unit * 5.2, mid - unit * 0.4);
    arrow.lineTo(box.left() + unit * 5.2, mid - unit * 0.9);
    arrow.lineTo(box.left() + unit * 6.1, mid);
    arrow.lineTo(box.left() + unit * 5.2, mid + unit * 0.9);
    arrow.lineTo(box.left() + unit * 5.2, mid + unit * 0.4);
    arrow.lineTo(box.left() + unit * 4.5, mid + unit * 0.4);
    arrow.closeSubpath();
    painter.setBrush(QColor(240, 150, 30));
    painter.setPen(Qt::NoPen);
    painter.drawPath(arrow);
    // The drum: a cylinder with a lid and a disc per stored layer.
    const QRectF drum(box.left() + unit * 6.4, top, unit * 3.2, height);
    const qreal lid = unit * 1.4;
    painter.setPen(QPen(outline, line));
    painter.setBrush(QColor(110, 170, 220));
    painter.drawRect(QRectF(drum.left(), drum.top() + lid / 2, drum.width(), drum.height() - lid));
    for (int disc = discs - 1; disc >= 0; --disc) {
        const qreal y = drum.top() + (drum.height() - lid) * disc / (discs - 1);
        painter.drawEllipse(QRectF(drum.left(), y, drum.width(), lid));
    }
}

QPixmap canvas(int width, int height, qreal pixel_ratio) {
    QPixmap pixmap(int(width * pixel_ratio), int(height * pixel_ratio));
    pixmap.setDevicePixelRatio(pixel_ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}
}  // namespace

QPixmap wizard_watermark(qreal pixel_ratio) {
    QPixmap pixmap = canvas(wizard_watermark_width, wizard_watermark_height, pixel_ratio);
    QPainter painter(&pixmap);
    QLinearGradient sky(0, 0, 0, wizard_watermark_height);
    sky.setColorAt(0.0, QColor(24, 58, 110));
    sky.setColorAt(1.0, QColor(110, 160, 215));
    painter.fillRect(QRectF(0, 0, wizard_watermark_width, wizard_watermark_height), sky);
    const qreal side = wizard_watermark_width - 20.0;
    draw_motif(painter, QRectF(10, (wizard_watermark_height - side) / 2, side, side));
    return pixmap;
}

QPixmap wizard_header_picture(qreal pixel_ratio) {
    QPixmap pixmap = canvas(wizard_header_size, wizard_header_size, pixel_ratio);
    QPainter painter(&pixmap);
    draw_motif(painter, QRectF(0, 0, wizard_header_size, wizard_header_size));
    return pixmap;
}

QImage wizard_icon_image(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A rounded tile behind the motif, so the icon keeps its outline on light and dark panels.
    // Whole pixels, so the tile's edge stays sharp at the small sizes.
    const qreal margin = size / 32;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    QLinearGradient shade(tile.topLeft(), tile.bottomLeft());
    shade.setColorAt(0.0, QColor(52, 96, 160));
    shade.setColorAt(1.0, QColor(24, 58, 110));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(tile, size * 0.18, size * 0.18);
    draw_motif(painter, tile);
    return image;
}

QIcon wizard_icon() {
    QIcon icon;
    for (int size : wizard_icon_sizes) icon.addPixmap(QPixmap::fromImage(wizard_icon_image(size)));
    return icon;
}
