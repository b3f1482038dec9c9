#pragma once

// The settings window, opened with Ctrl+, or the sidebar's settings tile: exactly 900 x 560 (less on a screen
// that does not hold that, where the panes scroll), the list of panes down its leading side (the right one in
// Hebrew), a divider, and the chosen pane beside it. The detail area holds two layers: the console pane's
// view, made with the content and kept while it lives (its unsaved edits survive a visit to another pane),
// and a scrolling area with the chosen pane's title and view, made anew each time a pane is chosen. The
// window opens on the general pane.
//
// A language switch makes the whole content anew (the shell calls rebuild() on a later turn); the console
// pane made anew takes over the old one's working copy, unsaved edits included. A theme switch only
// repaints the content. Closing the window, Ctrl+W or Escape hides it with its content. A screen reader
// reads it as a window named by its title.

#include "OrvantaMac/Settings/PaneViews.hpp"
#include "OrvantaMac/Settings/SettingsPane.hpp"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QStackedLayout;

namespace ov {

class AppModel;
class OVLabel;
class Theme;

namespace settings {
class PaneList;
}

class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize windowSize{900, 560};
    static constexpr int detailSpacing = 14;
    static constexpr int detailPadding = 18;

    explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsWindow)

    // Fixes the window's size at windowSize, lowered to the room `area` (a screen's usable area) leaves the
    // window inside its frame. Done with the window's own screen when it is shown, framed or moved, and when
    // it goes to another screen or that screen's panels change.
    void fitScreen(const QRect& area, bool moved = false);

    // The whole content (pane list, divider, detail area); replaced by rebuild().
    QWidget* content() const { return content_; }
    // The content anew, in the current language, on the general pane; the old one goes on a later turn.
    void rebuild();

    settings::SettingsPane pane() const { return pane_; }
    // As a press of the pane's row: shows that pane.
    void choosePane(settings::SettingsPane pane);

    settings::PaneList* paneList() const { return paneList_; }
    QWidget* consoleLayer() const { return console_.view; }
    QScrollArea* scrollLayer() const { return scroll_; }
    OVLabel* paneTitle() const { return title_; }
    // The chosen pane's view in the scrolling layer; null on the console pane.
    QWidget* paneView() const { return paneView_; }
    Theme* theme() const { return theme_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildContent();
    QWidget* buildDetail(QWidget* parent);
    void showPane();

    AppModel& model_;
    Theme* theme_;
    QWidget* content_ = nullptr;
    settings::PaneList* paneList_ = nullptr;
    QStackedLayout* layers_ = nullptr;
    settings::ConsoleLayer console_;
    QScrollArea* scroll_ = nullptr;
    QWidget* scrollContent_ = nullptr;
    OVLabel* title_ = nullptr;
    QPointer<QWidget> paneView_;
    settings::SettingsPane pane_ = settings::SettingsPane::general;
};

} // namespace ov
