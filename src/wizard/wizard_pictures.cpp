#include "wizard/wizard_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
// A table of rows (the DBF side) beside a drum (the server side), joined by an arrow: what
// the program does, at any size. `box` is the square the motif fills.
void draw_motif(QPainter& painter, const QRectF& box) {
    const qreal unit = box.width() / 10.0;
    painter.setRenderHint(QPainter::Antialiasing);
    // The table: a header band and four rows.
    const QRectF table(box.left() + unit * 0.5, box.top() + unit * 2.5, unit * 3.5, unit * 5);
    painter.setPen(QPen(QColor(40, 60, 90), unit * 0.15));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawRect(table);
    painter.fillRect(QRectF(table.left(), table.top(), table.width(), unit), QColor(70, 110, 170));
    for (int row = 1; row < 5; ++row) {
        const qreal y = table.top() + unit * row;
        painter.drawLine(QPointF(table.left(), y), QPointF(table.right(), y));
    }
    // The arrow.
    QPainterPath arrow;
    const qreal mid = box.top() + unit * 5;
    arrow.moveTo(box.left() + unit * 4.4, mid - unit * 0.35);
    arrow.lineTo(box.left() + unit * 5.2, mid - unit * 0.35);
    arrow.lineTo(box.left() + unit * 5.2, mid - unit * 0.8);
    arrow.lineTo(box.left() + unit * 6.0, mid);
    arrow.lineTo(box.left() + unit * 5.2, mid + unit * 0.8);
    arrow.lineTo(box.left() + unit * 5.2, mid + unit * 0.35);
    arrow.lineTo(box.left() + unit * 4.4, mid + unit * 0.35);
    arrow.closeSubpath();
    painter.setBrush(QColor(230, 140, 30));
    painter.setPen(Qt::NoPen);
    painter.drawPath(arrow);
    // The drum: a cylinder of three discs.
    const QRectF drum(box.left() + unit * 6.3, box.top() + unit * 2.5, unit * 3.2, unit * 5);
    const qreal lid = unit * 1.0;
    painter.setPen(QPen(QColor(40, 60, 90), unit * 0.15));
    painter.setBrush(QColor(90, 150, 200));
    painter.drawRect(QRectF(drum.left(), drum.top() + lid / 2, drum.width(), drum.height() - lid));
    for (int disc = 2; disc >= 0; --disc) {
        const qreal y = drum.top() + (drum.height() - lid) * disc / 2.0;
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

QIcon wizard_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap = canvas(size, size, 1.0);
        QPainter painter(&pixmap);
        draw_motif(painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
