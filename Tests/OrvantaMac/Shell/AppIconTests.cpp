// The tray's icon on the panels it may sit on, light and dark: the glyph must read on each.

#include "OrvantaMac/Shell/AppIcon.hpp"

#include "Support/Contrast.hpp"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace ov::test {
namespace {

// Panels trays are drawn on: a light one (as stand-alone trays paint theirs), white, a dark grey and black.
const QColor trayPanels[] = {QColor(0xDC, 0xDA, 0xD5), QColor(Qt::white), QColor(0x2B, 0x2B, 0x2B),
                             QColor(Qt::black)};

// The tray asks for its icon at these traySizes (logical pixels, at device pixel ratio 1 and 2).
const int traySizes[] = {16, 22, 24, 32, 44};

QImage iconOnPanel(const QPixmap& icon, const QColor& panel) {
    QImage image(icon.size(), QImage::Format_RGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon);
    return image;
}

// How far the glyph stands out from `panel`: the contrast that at least a quarter of the icon's fully covered
// pixels reach against it. A glyph drawn in two tones (bars and their outline) reads by whichever of them
// stands out; a hairline of a third colour, or the soft edge of the strokes, is not enough.
double glyphContrast(const QPixmap& icon, const QColor& panel) {
    const QImage alpha = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = iconOnPanel(icon, panel);
    std::vector<double> ratios;
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            if (qAlpha(alpha.pixel(x, y)) == 255)
                ratios.push_back(contrastRatio(shown.pixelColor(x, y), panel));
    if (ratios.empty()) return 1;
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    return ratios[ratios.size() / 4];
}

TEST(TrayIcon, TheGlyphStandsOutFromLightAndDarkPanels) {
    const QIcon icon = AppIcon::tray();
    const QString directory = QStringLiteral(OV_PICTURE_DIR);
    QDir().mkpath(directory);
    for (const int size : traySizes) {
        const QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0);
        ASSERT_EQ(pixmap.size(), QSize(size, size));
        for (const QColor& panel : trayPanels) {
            EXPECT_GE(glyphContrast(pixmap, panel), 3.0) << size << " px on " << panel.name().toStdString();
        }
    }
    // The 22 px icon on each panel, side by side and enlarged, for a person to look at.
    const QPixmap pixmap = icon.pixmap(QSize(22, 22), 1.0);
    QImage strip(22 * 4, 22, QImage::Format_RGB32);
    QPainter painter(&strip);
    for (int i = 0; i < 4; ++i)
        painter.drawImage(22 * i, 0, iconOnPanel(pixmap, trayPanels[i]));
    painter.end();
    strip.scaled(strip.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation)
        .save(directory + QStringLiteral("/tray-icon-on-panels.png"));
}

} // namespace
} // namespace ov::test
