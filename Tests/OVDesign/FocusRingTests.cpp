// The focus ring, in both schemes: on every fill a control may have (the accent of a chosen chip or row, a
// filled button, a tinted border) it changes enough pixels at 3:1 to be seen, with a line in the label's
// colour where the selection band alone would melt into the fill, and only there; and the stock controls
// (combo box, slider, check box, radio button, an empty field) draw it under the house style when Tab brings
// the focus, where Fusion's own marks stay below 3:1.

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"

#include "PaintCheck.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ov {
namespace {

using test::contrastRatio;

// Pixels whose colour in `a` stands at 3:1 or more against their colour in `b`.
int changedAt3(const QImage& a, const QImage& b) {
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (contrastRatio(a.pixelColor(x, y), b.pixelColor(x, y)) >= 3.0) ++changed;
    return changed;
}

TEST(FocusRing, ShowsOnEveryFillAndAddsItsInnerLineOnlyWhereTheBandWouldMelt) {
    const QSize size(120, 28);
    const struct {
        const char* name;
        std::function<QColor(bool)> fill;
        std::function<QColor(bool)> label;
        bool inner;
    } cases[] = {
        {"the card", [](bool dark) { return OV::surface(dark); }, [](bool dark) { return OV::text(dark); },
         false},
        {"a raised button", [](bool dark) { return OV::raised(dark); },
         [](bool dark) { return OV::text(dark); }, false},
        {"a chosen row", [](bool dark) { return OV::selection(dark); },
         [](bool dark) { return OV::textOn(OV::selection(dark)); }, true},
        {"a chosen chip", [](bool dark) { return OV::accent(dark); },
         [](bool dark) { return OV::textOn(OV::accent(dark)); }, true},
        {"a filled button", [](bool dark) { return OV::accentStrong(dark); },
         [](bool) { return QColor(Qt::white); }, true},
        {"a filled GO", [](bool) { return OV::okStrong(); }, [](bool) { return QColor(Qt::white); }, true},
    };
    for (const bool dark : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " (dark)" : " (light)"));
            const QColor fill = c.fill(dark);
            QImage plain(size, QImage::Format_RGB32);
            plain.fill(fill);
            QImage ringed = plain;
            {
                QPainter painter(&ringed);
                drawFocusRing(painter, QRectF(QPointF(), size), 6, dark, {fill}, c.label(dark));
            }
            EXPECT_GE(changedAt3(ringed, plain), size.width() + size.height());
            // Just inside the band, halfway along the top: the label's colour, or the fill untouched.
            const QColor inside = ringed.pixelColor(size.width() / 2, 3);
            if (c.inner)
                EXPECT_TRUE(test::near(inside, c.label(dark), 40)) << test::describe(inside);
            else
                EXPECT_TRUE(test::near(inside, fill, 2)) << test::describe(inside);
        }
}

// A window of the stock controls in one scheme, with a field to start from.
struct StockControls {
    QWidget window;
    QLineEdit* start = new QLineEdit(QStringLiteral("Start"), &window);
    QComboBox* combo = new QComboBox(&window);
    QSlider* slider = new QSlider(Qt::Horizontal, &window);
    QCheckBox* check = new QCheckBox(QStringLiteral("Requires acknowledgement"), &window);
    QRadioButton* radio = new QRadioButton(QStringLiteral("Night"), &window);
    QLineEdit* empty = new QLineEdit(&window);

    explicit StockControls(bool dark, Qt::LayoutDirection direction) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        combo->addItems({QStringLiteral("Automatic — system default"), QStringLiteral("Stage")});
        for (QWidget* w : std::initializer_list<QWidget*>{start, combo, slider, check, radio, empty})
            layout->addWidget(w);
        window.resize(360, 260);
        window.show();
        window.activateWindow();
    }
};

TEST(FocusRing, StockControlsRingWhenTabBringsTheFocusInBothSchemes) {
    Theme::useHouseStyle();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        StockControls scene(dark, dark ? Qt::LeftToRight : Qt::RightToLeft);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scene.window));
        scene.start->setFocus(Qt::OtherFocusReason);
        for (QWidget* control : std::initializer_list<QWidget*>{scene.combo, scene.slider, scene.check,
                                                                scene.radio, scene.empty}) {
            SCOPED_TRACE(control->metaObject()->className());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget(), control);
            const QRect box(control->mapTo(&scene.window, QPoint()), control->size());
            const QImage focused = scene.window.grab(box).toImage();
            if (control == scene.combo)
                test::picture(scene.window, QStringLiteral(OV_PICTURE_DIR),
                              QString::fromLatin1(dark ? "focus-ring-combo-dark" : "focus-ring-combo-light"));
            scene.window.setFocus(Qt::OtherFocusReason);
            QApplication::processEvents();
            const QImage unfocused = scene.window.grab(box).toImage();
            EXPECT_GE(changedAt3(focused, unfocused), control->width() + control->height());
            control->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
        }
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

} // namespace
} // namespace ov
