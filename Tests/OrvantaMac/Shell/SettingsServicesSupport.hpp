#pragma once

// What the tests of the transcription card, the managers pane and the updates pane share: a window as wide
// as the settings window's pane area, with its scheme and direction, holding one view; the languages the
// pictures are taken in; a click; and a check that no button or label of a view is cut short.

#include "ShellTestSupport.hpp"

#include "OVDesign/Theme.hpp"
#include "OVLocale/AppLocale.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/Pictures.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ov::test {

// The settings window is 900 wide with a 210-wide pane list; its pane area has 20 of margin on each side.
inline constexpr int kPaneAreaWidth = 900 - 210;
inline constexpr int kPaneMargin = 20;

struct PaneLanguage {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

// Made on first use, after the locale module's own constants.
inline const std::vector<PaneLanguage>& paneLanguages() {
    static const std::vector<PaneLanguage> languages{
        {"en-dark", AppLocale::en, true, Qt::LeftToRight},
        {"he-light", AppLocale::he, false, Qt::RightToLeft},
        {"de-dark", AppLocale::de, true, Qt::LeftToRight},
        {"ru-light", AppLocale::ru, false, Qt::LeftToRight},
        {"es-dark", AppLocale::es, true, Qt::LeftToRight},
        {"fr-light", AppLocale::fr, false, Qt::LeftToRight},
    };
    return languages;
}

// One view in a window of the pane area's width, in a scheme and direction.
template <class View>
struct PaneWindow {
    QWidget window;
    Theme* theme;
    View* view;

    PaneWindow(AppModel& model, bool dark = true, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setLayoutDirection(direction);
        theme = new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(kPaneMargin, kPaneMargin, kPaneMargin, kPaneMargin);
        // A view that asks before it acts gets a clock on which the test's clicks stand apart.
        if constexpr (std::is_constructible_v<View, AppModel&, QWidget*, std::function<std::int64_t()>>)
            view = new View(model, &window, apartClock());
        else
            view = new View(model, &window);
        stack->addWidget(view);
        stack->addStretch(1);
        window.resize(kPaneAreaWidth, 560);
        window.show();
        QCoreApplication::processEvents();
    }

    // Grows the window to the view's height for a picture of all of it.
    void fitHeight() {
        QCoreApplication::processEvents();
        const int height = window.layout()->totalHeightForWidth(kPaneAreaWidth);
        window.resize(kPaneAreaWidth, std::max(height, 200));
        QCoreApplication::processEvents();
    }
};

inline void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Every shown button of `root` shows its whole label.
inline void expectNoElidedButtons(QWidget& root) {
    for (auto* button : root.findChildren<live::LiveButton*>())
        if (button->isVisibleTo(&root)) {
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
        }
}

inline QString savePicture(QWidget& widget, const QString& name) {
    return picture(widget, QStringLiteral(OV_PICTURE_DIR), name);
}

} // namespace ov::test
