// Build-time tool: writes the program's icon as PNG files in the layout of the desktop's icon
// themes, "<folder>/<size>x<size>/apps/tablomat.png", one per size given on the command line.
// The icon is drawn in code (wizard_pictures), so these files are made, never kept in the tree.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wizard/wizard_pictures.h"

namespace {
// Icon themes use sizes from 16 up to 512 pixels; anything else is a mistake in the build.
constexpr int smallest_size = 16;
constexpr int largest_size = 512;

int usage() {
    std::fprintf(stderr, "usage: tablomat_icon_tool FOLDER SIZE...\n");
    return EXIT_FAILURE;
}

bool parse_size(const char* text, int& size) {
    const std::string digits(text);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3)
        return false;
    size = std::stoi(digits);
    return size >= smallest_size && size <= largest_size;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        int size = 0;
        if (!parse_size(argv[i], size)) {
            std::fprintf(stderr, "tablomat_icon_tool: not an icon size: %s\n", argv[i]);
            return EXIT_FAILURE;
        }
        const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = apps + QStringLiteral("/tablomat.png");
        if (!QDir().mkpath(apps) || !wizard_icon_image(size).save(file, "PNG")) {
            std::fprintf(stderr, "tablomat_icon_tool: cannot write %s\n", file.toLocal8Bit().constData());
            return EXIT_FAILURE;
        }
    }
    return EXIT_SUCCESS;
}
