#pragma once

// The live page of the operator window: everything the operator needs while a show runs, on one screen.
// Top to bottom: the header row, the start-up failure banner (only while the model has one), the banner
// of who transmits to whom, a vertically scrolling area with two columns of cards, and the station's talk
// bar, which stays at the foot of the page outside the scrolling area.
//
// The left column takes the width the right one leaves: the show server card, the roles card, the console
// buses, the quick feed and the devices. The right column is exactly `rightColumnWidth` wide: the setlist,
// cues, announcement, timer and transcripts. Each part sits in a slot, and place() puts another widget in
// its place; a slot without its part holds an empty, hidden placeholder, and the rest of the page works
// without it. The setlist card belongs to the setlist section: the page leaves its slot empty, and the
// shell places it there (makeLivePage).
//
// The page keeps only presentation state and is built anew each time the live section is chosen. The first
// time it is put on screen it asks the model for the engine's current show and devices once.

#include <QWidget>

#include <array>

class QScrollArea;
class QVBoxLayout;

namespace ov {

class AppModel;
class OVCard;
class RolesCard;
class TalkBar;

namespace live {
class AnnounceCard;
class CueCard;
class ErrorBanner;
class ServerCard;
class SpeakerBanner;
class TimerCard;
} // namespace live

class LiveView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveView)

public:
    static constexpr int padding = 20;
    static constexpr int spacing = 16;
    static constexpr int rightColumnWidth = 360;
    // Under this height the talk bar's chips take one row instead of two.
    static constexpr int shortPageHeight = 800;

    // The places for parts of the page that are built on their own.
    enum class Slot {
        header,       // the header row, above the banners
        serverCard,   // the show server card, first in the left column
        consoleBuses, // left column, under the roles card
        quickFeed,    // left column, under the console buses
        devices,      // left column, last
        setlist,      // right column, first
        transcripts,  // right column, last
    };
    static constexpr std::size_t slotCount = 7;

    explicit LiveView(AppModel& model, QWidget* parent = nullptr);

    // What a slot holds: its placeholder (hidden, named "<slot>Placeholder") until place() filled it.
    QWidget* slotWidget(Slot slot) const { return slots_[std::size_t(slot)]; }
    bool isPlaceholder(Slot slot) const;
    // Puts `widget` into `slot` in place of what the slot held, which is deleted, and shows it. The page
    // takes the widget as its child; it comes where the slot's part was in the Tab order and among its
    // column's children (the order screen readers read), not after the rest of the page. A part built with
    // the page that is replaced so is gone: serverCard() then returns null.
    void place(Slot slot, QWidget* widget);

    live::ErrorBanner* errorBanner() const { return errorBanner_; }
    live::SpeakerBanner* speakerBanner() const { return speakerBanner_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* leftColumn() const { return left_; }
    QWidget* rightColumn() const { return right_; }
    live::ServerCard* serverCard() const { return serverCard_; }
    RolesCard* rolesCard() const { return rolesCard_; }
    live::CueCard* cueCard() const { return cueCard_; }
    live::AnnounceCard* announceCard() const { return announceCard_; }
    live::TimerCard* timerCard() const { return timerCard_; }
    TalkBar* talkBar() const { return talkBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildWidgets();
    QWidget* buildColumns();
    QWidget* placeholder(Slot slot, QWidget* parent);
    // Puts a part built with the page into its slot.
    QWidget* fill(Slot slot, QWidget* part);
    void showStartupError();

    AppModel& model_;
    std::array<QWidget*, slotCount> slots_{};
    std::array<bool, slotCount> placed_{};
    live::ErrorBanner* errorBanner_ = nullptr;
    live::SpeakerBanner* speakerBanner_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    live::ServerCard* serverCard_ = nullptr;
    RolesCard* rolesCard_ = nullptr;
    live::CueCard* cueCard_ = nullptr;
    live::AnnounceCard* announceCard_ = nullptr;
    live::TimerCard* timerCard_ = nullptr;
    TalkBar* talkBar_ = nullptr;
    bool refreshed_ = false;
};

} // namespace ov
