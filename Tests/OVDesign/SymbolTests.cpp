// The painted symbols: every name draws, unknown names draw nothing, directions mirror where they should.

#include "OVDesign/OVSymbol.hpp"

#include "Support/Pictures.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <map>

namespace ov {
namespace {

// Checks the painted symbols by drawing them into transparent images and looking at the alpha of
// their pixels. Most tests go through draw(), which fixes the size, colour and pixel format, so
// that two drawings can be compared byte by byte or, after mirroring, by similar(). Where a test
// loops over names(), a newly added symbol is covered without touching the test. The last test
// lays the symbols out on one sheet and saves it as a picture.
int inkedPixels(const QImage& image) {
    int count = 0;
    // Any alpha above zero counts, so the faint pixels along antialiased edges are included.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

// The same picture up to antialiasing: under 2 % of the pixels differ by more than a quarter of full ink.
bool similar(const QImage& a, const QImage& b) {
    // Pictures of different sizes are never similar, and the loop below may then read both images
    // at the same positions.
    if (a.size() != b.size()) return false;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 64;
    // Written as a product to stay in whole numbers. A 48 x 48 drawing has 2304 pixels, so 46
    // differing ones pass (2300 < 2304) and 47 do not.
    return differing * 50 < a.width() * a.height();
}

QImage draw(const QString& name, Qt::LayoutDirection direction = Qt::LeftToRight, int size = 48) {
    // A ratio of 1.0 makes one pixel of the image one unit of the size asked for. The conversion
    // gives each drawing the same layout in memory, which the byte comparison needs.
    return OVSymbol::pixmap(name, size, Qt::black, 1.0, direction)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

TEST(OVSymbol, EveryNameTheViewsUseHasADrawing) {
    const char* used[] = {
        "dot.radiowaves.left.and.right",
        "list.number",
        "slider.horizontal.3",
        "ipad.and.iphone",
        "clock.arrow.circlepath",
        "gearshape.fill",
        "gearshape",
        "speaker.wave.2.fill",
        "speaker.wave.2",
        "speaker.slash",
        "speaker.slash.fill",
        "sun.max.fill",
        "moon.fill",
        "exclamationmark.octagon.fill",
        "exclamationmark.triangle.fill",
        "arrow.forward",
        "info.circle",
        "hourglass",
        "checkmark.circle.fill",
        "text.bubble",
        "megaphone.fill",
        "megaphone",
        "stop.fill",
        "mic.slash.fill",
        "qrcode",
        "clock",
        "play.fill",
        "arrow.counterclockwise",
        "music.note.list",
        "xmark",
        "minus",
        "list.clipboard",
        "square.and.arrow.down",
        "square.and.arrow.up",
        "printer",
        "chevron.up",
        "chevron.down",
        "hifispeaker.2",
        "wifi",
        "network",
        "person.2.badge.key",
        "arrow.triangle.2.circlepath",
        "plus",
        "waveform.and.mic",
        "waveform.badge.minus",
        "trash",
        "checkmark.shield",
        "externaldrive",
        "person.badge.plus",
        "arrow.down.circle.fill",
        "questionmark.circle",
        "circle",
        "wand.and.stars",
        "externaldrive.badge.timemachine",
        "arrow.counterclockwise.circle",
        "doc.on.doc",
        "waveform.circle.fill",
    };
    // Only asks whether the name is known; what it draws is checked in the next test. A missing
    // name does not end the loop, so one run reports them all.
    for (const char* name : used)
        EXPECT_TRUE(OVSymbol::exists(QString::fromLatin1(name))) << name;
}

TEST(OVSymbol, EachDrawsSomethingOfItsOwn) {
    std::map<QByteArray, QString> seen; // drawing -> name: no two names share a drawing
    for (const QString& name : OVSymbol::names()) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = draw(name);
        const int inked = inkedPixels(image);
        // Of 2304 pixels at least 116 and at most 2072 must carry ink.
        EXPECT_GT(inked, 48 * 48 / 20);     // visibly drawn
        EXPECT_LT(inked, 48 * 48 * 9 / 10); // and not a filled square
        // Copies the pixels, so the key in the map outlives the image. At four bytes a pixel the
        // rows have no padding that could make equal drawings differ.
        const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        // When the drawing is already there, emplace() leaves the first entry alone, and the
        // iterator points at the earlier name for the message.
        const auto [it, fresh] = seen.emplace(bits, name);
        EXPECT_TRUE(fresh) << "same drawing as " << it->second.toStdString();
    }
}

TEST(OVSymbol, CutOutsStayOpen) {
    // The marks inside filled symbols are holes: the middle of each is empty.
    const struct {
        const char* name;
        QPoint probe; // on a 48 grid
    } cases[] = {
        {"checkmark.circle.fill", {21, 32}},        {"exclamationmark.triangle.fill", {24, 22}},
        {"exclamationmark.octagon.fill", {24, 20}}, {"gearshape.fill", {24, 24}},
        {"arrow.down.circle.fill", {24, 20}},       {"waveform.circle.fill", {24, 24}},
    };
    // draw() uses 48 by default, so the grid positions are pixel positions. The alpha must be
    // exactly 0, which means a probe has to keep clear of the hole's antialiased edge.
    for (const auto& c : cases) {
        const QImage image = draw(QString::fromLatin1(c.name));
        EXPECT_EQ(qAlpha(image.pixel(c.probe)), 0) << c.name;
    }
}

TEST(OVSymbol, UnknownNamesDrawNothing) {
    QImage canvas(32, 32, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // The near misses show that a name must match exactly: nothing is completed, case matters and
    // a trailing space is not trimmed.
    for (const char* name : {"", "gearshape.fil", "GEARSHAPE.FILL", "qrcode "}) {
        EXPECT_FALSE(OVSymbol::exists(QString::fromLatin1(name)));
        EXPECT_FALSE(OVSymbol::paint(painter, QString::fromLatin1(name), QRectF(0, 0, 32, 32), Qt::black));
        EXPECT_TRUE(OVSymbol::pixmap(QString::fromLatin1(name), 16, Qt::black).isNull());
        EXPECT_TRUE(OVSymbol::icon(QString::fromLatin1(name), Qt::black).isNull());
    }
    // Ended before the canvas is inspected, so that whatever was painted has reached it.
    painter.end();
    EXPECT_EQ(inkedPixels(canvas), 0);
}

TEST(OVSymbol, DirectionalSymbolsMirrorRightToLeft) {
    for (const QString& name : OVSymbol::names()) {
        SCOPED_TRACE(name.toStdString());
        const QImage ltr = draw(name, Qt::LeftToRight);
        const QImage rtl = draw(name, Qt::RightToLeft);
        // A symbol that does not mirror must come out identical in both directions, down to the
        // last pixel.
        if (!OVSymbol::mirrors(name)) {
            EXPECT_EQ(ltr, rtl);
        } else if (name == QStringLiteral("list.number")) {
            // Digits are never drawn back to front: the list moves its numbers to the right instead.
            EXPECT_FALSE(similar(rtl, ltr));
            EXPECT_FALSE(similar(rtl, ltr.mirrored(true, false)));
        } else {
            // Mirroring in the painter and mirroring the finished image round the edges
            // differently, so the two are compared with similar() instead of for equality.
            EXPECT_TRUE(similar(rtl, ltr.mirrored(true, false)));
            EXPECT_FALSE(similar(rtl, ltr)); // a directional symbol is not symmetric
        }
    }
    // The loop above takes the answer of mirrors() as given and only checks that the drawing
    // agrees. These two lists pin the answer itself for chosen names.
    for (const char* name : {"speaker.wave.2.fill", "text.bubble", "megaphone.fill", "arrow.forward"})
        EXPECT_TRUE(OVSymbol::mirrors(QString::fromLatin1(name))) << name;
    for (const char* name : {"arrow.left", "play.fill", "chevron.up", "clock", "qrcode"})
        EXPECT_FALSE(OVSymbol::mirrors(QString::fromLatin1(name))) << name;
}

TEST(OVSymbol, IconsDrawAtAnySizeInTheirColourAndDimWhenDisabled) {
    const QIcon icon = OVSymbol::icon(QStringLiteral("stop.fill"), QColor(0x12, 0x34, 0x56));
    for (const int size : {12, 17, 64}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        // Must hold before going on, since the probe at half the size is the middle only in an
        // image of that size.
        ASSERT_EQ(image.size(), QSize(size, size));
        const QColor middle = image.pixelColor(size / 2, size / 2);
        // The mask drops the alpha byte, leaving red, green and blue to compare; the alpha is
        // checked on the next line.
        EXPECT_EQ(middle.rgb() & 0xFFFFFF, 0x123456u) << size;
        EXPECT_EQ(middle.alpha(), 255);
    }
    const QImage disabled =
        icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    // Disabled keeps 40 % of the opacity, about 102 of 255. The tolerance leaves room for rounding
    // to whole alpha steps.
    EXPECT_NEAR(disabled.pixelColor(16, 16).alphaF(), 0.4, 0.02);
    // Sharp at a device pixel ratio of 2.
    const QPixmap twice = OVSymbol::pixmap(QStringLiteral("plus"), 20, Qt::black, 2.0);
    // 20 logical units at a ratio of 2 make 40 pixels, while the size the layout sees stays 20.
    EXPECT_EQ(twice.size(), QSize(40, 40));
    EXPECT_EQ(twice.deviceIndependentSize(), QSizeF(20, 20));
}

TEST(OVSymbol, SheetForAPerson) {
    const QStringList names = OVSymbol::names();
    const int columns = 10;
    QWidget sheet;
    // Rounds the number of rows up: 23 names give (23 + 9) / 10 = 3 rows, 120 pixels high. The
    // name at index 23 then goes to column 3, row 2, with its 32-pixel square at (124, 84) and a
    // border of 4 around it.
    sheet.resize(columns * 40, ((names.size() + columns - 1) / columns) * 40);
    QImage image(sheet.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int i = 0; i < names.size(); ++i)
        OVSymbol::paint(painter, names[i], QRectF((i % columns) * 40 + 4, (i / columns) * 40 + 4, 32, 32),
                        Qt::black);
    painter.end();
    // Saving an image does not create missing folders, so the folder is made first.
    QDir().mkpath(QStringLiteral(OV_PICTURE_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(OV_PICTURE_DIR "/symbols.png")));
}

} // namespace
} // namespace ov
