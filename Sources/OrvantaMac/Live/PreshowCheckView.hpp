#pragma once

// The pre-show check: a sheet over the main window that blocks that window (not the others) while it is
// open. Under its title and a one-line verdict it lists what the station's state says about the show about
// to start, one row per finding (a severity mark, a title and a detail line), and offers to run the check
// again and to send a test tone to every enabled console bus. Escape, the close button and the window's own
// close all close it, and `finished` tells the opener; its state goes with it. It is never taller than the
// screen's available height: the rows then scroll.
//
// Each run builds the rows at once from what the model holds, so the sheet is never empty, then asks the
// model to read the device statuses and the console outputs afresh and builds the rows again as each of
// those lands: a device that reports a blocked microphone is seen on the first opening, even when nothing
// had read the statuses before. Between runs the rows do not follow the model.
//
// The sheet is laid out right to left whatever the language and whatever its window's direction. Its labels
// lay each text out in the text's own direction (that of its first strong character) and only align it to
// the sheet's leading (right) edge, so an English sentence keeps its period at its right end.

#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/PreshowChecks.hpp"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace ov {

class OVLabel;

namespace live {

class LiveButton;
class ServerCard;

class PreshowCheckView final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreshowCheckView)

public:
    static constexpr int sheetWidth = 520;
    // How long the test-tone button rests after sending.
    static constexpr std::chrono::milliseconds toneRest{3000};

    // The parts of one row as shown.
    struct RowParts {
        OVLabel* mark;
        OVLabel* title;
        OVLabel* detail;
    };

    // `window` is the main window (or any widget of it); the sheet is parented to its top-level window and
    // deleted once closed. The checks run when it is shown. When `window` is the server card, a running
    // server whose entry is being registered reads as unpublished once the card's wait for it is over;
    // opened from anywhere else, such a server reads as published.
    PreshowCheckView(AppModel& model, QWidget* window);

    // Builds the rows from the model now, then refreshes the device statuses and the console outputs and
    // builds the rows again once each has landed.
    void runChecks();
    // A test tone on every enabled console bus; the button then rests for `toneRest`. Nothing without
    // console outputs or without an enabled bus.
    void playTestTones();
    // Ends the test-tone button's rest at once (what its timer does).
    void endToneRest();

    const std::vector<PreshowCheck>& checks() const { return checks_; }
    bool toneSent() const { return toneSent_; }
    // Refreshes asked for by the latest run that have not landed yet.
    int refreshesPending() const { return refreshesPending_; }
    const QTimer& toneTimer() const { return toneTimer_; }

    OVLabel* titleLabel() const { return title_; }
    LiveButton* closeButton() const { return close_; }
    OVLabel* summaryLabel() const { return summary_; }
    LiveButton* recheckButton() const { return recheck_; }
    LiveButton* toneButton() const { return tone_; }
    // What holds the rows; it scrolls when they are taller than the screen leaves room for.
    QScrollArea* rowsArea() const { return scroll_; }
    const std::vector<RowParts>& rowParts() const { return rowParts_; }

    // The severity's mark and colour, and its word for assistive technology (the mark's accessible name and
    // its row's accessible description).
    static QString markFor(PreshowCheck::Severity severity);
    static Token toneFor(PreshowCheck::Severity severity);
    static QString wordFor(PreshowCheck::Severity severity);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildWidgets();
    void rebuild();
    void showRows();
    void showSummary();
    void showToneButton();
    void fitHeight();
    void landed(std::uint64_t run);

    AppModel& model_;
    QPointer<ServerCard> card_;
    std::vector<PreshowCheck> checks_;
    bool toneSent_ = false;
    QTimer toneTimer_;
    std::uint64_t runs_ = 0;
    int refreshesPending_ = 0;

    OVLabel* title_ = nullptr;
    LiveButton* close_ = nullptr;
    OVLabel* summary_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowStack_ = nullptr;
    std::vector<RowParts> rowParts_;
    LiveButton* recheck_ = nullptr;
    LiveButton* tone_ = nullptr;
};

} // namespace live
} // namespace ov
