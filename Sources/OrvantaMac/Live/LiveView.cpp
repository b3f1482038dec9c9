#include "OrvantaMac/Live/LiveView.hpp"

#include "OrvantaMac/Live/AnnounceCard.hpp"
#include "OrvantaMac/Live/ConsoleBusesCard.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/DevicesCard.hpp"
#include "OrvantaMac/Live/LiveHeader.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Live/QuickFeedCard.hpp"
#include "OrvantaMac/Live/RolesGrid.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Live/SpeakerBanner.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TimerCard.hpp"
#include "OrvantaMac/Live/TranscriptsCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/PlainText.hpp"

#include <QHBoxLayout>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace ov {
namespace {

constexpr const char* slotNames[LiveView::slotCount] = {"header",  "serverCard", "consoleBuses", "quickFeed",
                                                        "devices", "setlist",    "transcripts"};

// Puts `widget`, which just joined the page's window in `held`'s stead, where `held` is among its parent's
// children (the order screen readers read and the stacking order), and its controls at that place in the
// window's Tab order, in the order they have among themselves: Qt puts a widget that joins a window after
// everything in it.
void takePlace(QWidget& held, QWidget& widget) {
    widget.stackUnder(&held);
    chainTabs(widget, {});
}

// A column of cards, stacked from the top 16 apart.
QVBoxLayout* column(QWidget* host) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(LiveView::spacing);
    return layout;
}

} // namespace

LiveView::LiveView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // The shell finds the section's page by this name.
    setObjectName(QStringLiteral("page_live"));
    // A click on the page or on a card (widgets that refuse focus pass the click up to their parents) takes
    // the focus from a text field, so the Space bar talks again instead of typing.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(live::text("p.nav.live"));
    buildWidgets();
    connect(&model_, &AppModel::startupErrorChanged, this, &LiveView::showStartupError);
    connect(&model_, &AppModel::startupErrorDetailChanged, this, &LiveView::showStartupError);
    showStartupError();
}

void LiveView::buildWidgets() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(padding, padding, padding, padding);
    page->setSpacing(spacing);
    page->addWidget(fill(Slot::header, new live::LiveHeader(model_, this)));
    errorBanner_ = new live::ErrorBanner(this);
    page->addWidget(errorBanner_);
    speakerBanner_ = new live::SpeakerBanner(model_, this);
    page->addWidget(speakerBanner_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("liveScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // No scroll bars are shown; the wheel and the touchpad still scroll.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(buildColumns());
    scroll_->widget()->setFocusPolicy(Qt::ClickFocus);
    scroll_->widget()->setAccessibleName(accessibleName());
    // The page's background shows through the area and between the cards.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->widget()->setAutoFillBackground(false);
    page->addWidget(scroll_, 1);

    talkBar_ = new TalkBar(model_, this);
    talkBar_->setObjectName(QStringLiteral("talkBar"));
    page->addWidget(talkBar_);
}

QWidget* LiveView::buildColumns() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("liveColumns"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);

    left_ = new QWidget(content);
    left_->setObjectName(QStringLiteral("leftColumn"));
    QVBoxLayout* leftCards = column(left_);
    serverCard_ = new live::ServerCard(model_, left_);
    serverCard_->setObjectName(QStringLiteral("serverCard"));
    leftCards->addWidget(fill(Slot::serverCard, serverCard_));
    // The roles card is as tall as all its tiles: the page scrolls, not the grid.
    rolesCard_ = new RolesCard(model_, left_);
    leftCards->addWidget(rolesCard_);
    // The buses card shows itself only while the console has an enabled bus.
    leftCards->addWidget(fill(Slot::consoleBuses, new live::ConsoleBusesCard(model_, left_)));
    leftCards->addWidget(fill(Slot::quickFeed, new live::QuickFeedCard(model_, left_)));
    leftCards->addWidget(fill(Slot::devices, new live::DevicesCard(model_, left_)));
    leftCards->addStretch(1);
    row->addWidget(left_, 1);

    right_ = new QWidget(content);
    right_->setObjectName(QStringLiteral("rightColumn"));
    right_->setFixedWidth(rightColumnWidth);
    QVBoxLayout* rightCards = column(right_);
    // The shell places the setlist card here.
    rightCards->addWidget(placeholder(Slot::setlist, right_));
    cueCard_ = new live::CueCard(model_, right_);
    rightCards->addWidget(cueCard_);
    announceCard_ = new live::AnnounceCard(model_, right_);
    rightCards->addWidget(announceCard_);
    timerCard_ = new live::TimerCard(model_, right_);
    rightCards->addWidget(timerCard_);
    rightCards->addWidget(fill(Slot::transcripts, new live::TranscriptsCard(model_, right_)));
    rightCards->addStretch(1);
    row->addWidget(right_, 0);
    return content;
}

QWidget* LiveView::placeholder(Slot slot, QWidget* parent) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QLatin1String(slotNames[std::size_t(slot)]) + QStringLiteral("Placeholder"));
    // Hidden, so that an empty slot takes neither room nor the spacing around it.
    empty->hide();
    slots_[std::size_t(slot)] = empty;
    return empty;
}

QWidget* LiveView::fill(Slot slot, QWidget* part) {
    slots_[std::size_t(slot)] = part;
    placed_[std::size_t(slot)] = true;
    return part;
}

bool LiveView::isPlaceholder(Slot slot) const {
    return !placed_[std::size_t(slot)];
}

void LiveView::place(Slot slot, QWidget* widget) {
    QWidget*& held = slots_[std::size_t(slot)];
    if (!widget || widget == held) return;
    // The server card goes with its slot: its accessor no longer names it.
    if (slot == Slot::serverCard) serverCard_ = nullptr;
    QLayout* layout = held->parentWidget()->layout();
    delete layout->replaceWidget(held, widget);
    takePlace(*held, *widget);
    // What the slot held may be on the stack of its own handler.
    held->hide();
    held->deleteLater();
    held = widget;
    placed_[std::size_t(slot)] = true;
    widget->show();
}

void LiveView::showStartupError() {
    const auto& error = model_.startupError();
    // The failure's own words (a port in use, a database that cannot be written) tell the operator what to
    // mend: under the sentence, on a line of their own.
    errorBanner_->setText(error ? withDetail(QString::fromStdString(*error),
                                             QString::fromStdString(model_.startupErrorDetail()))
                                : QString());
    errorBanner_->setVisible(error.has_value());
}

void LiveView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A short page keeps its room for the cards: the talk bar's chips take one row there, two otherwise.
    talkBar_->setChipRows(height() < shortPageHeight ? 1 : 2);
}

void LiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen (not a window coming back from the task bar): the cards show the engine's current
    // show and devices without waiting for the model's next periodic pull.
    if (event->spontaneous() || refreshed_) return;
    refreshed_ = true;
    model_.refreshShow();
}

} // namespace ov
