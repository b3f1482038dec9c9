// The live page's console buses card and the level bars, over a real model whose console outputs play into a
// JACK dummy server of the test's own: the card shows each enabled bus and whether its output plays (a row
// whose bus goes with the focus leaves it with the card), a gain moved on the slider reaches the console and
// its store, a mute reaches the console and is still shown by a card made anew, a drag survives the status
// writes it causes, and the meter updates repaint the bars alone. Also the bars on their own (fill colour and
// side, which updates reach them) and pictures in English/dark and Hebrew/light.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Live/BusMeters.hpp"
#include "OrvantaMac/Live/ConsoleBusesCard.hpp"
#include "OrvantaMac/StoreHold.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using live::BusPeakMeter;
using live::ConsoleBusesCard;
using live::LiveButton;
using live::StationMicMeter;

// Counts the paint events each widget of a tree receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget& root) {
        watch(&root);
        for (auto* child : root.findChildren<QWidget*>())
            watch(child);
    }
    int paints(const QWidget* widget) const {
        const auto found = counts_.find(widget);
        return found == counts_.end() ? 0 : found->second;
    }
    void clear() { counts_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++counts_[static_cast<QWidget*>(watched)];
        return false;
    }

private:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    std::map<const QWidget*, int> counts_;
};

// The page the card stands on: its own window and theme, and the station's microphone bar under the card.
struct BusesPage {
    QWidget window;
    Theme* theme;
    ConsoleBusesCard* card;
    StationMicMeter* mic;

    BusesPage(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setLayoutDirection(direction);
        theme = new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(16, 16, 16, 16);
        stack->setSpacing(16);
        card = new ConsoleBusesCard(model, &window);
        mic = new StationMicMeter(model.meters(), &window);
        stack->addWidget(card);
        stack->addWidget(mic);
        stack->addStretch(1);
        window.resize(620, 300);
        window.show();
    }

    template <class T>
    T* part(const std::string& busId, const char* name) const {
        QWidget* row = card->row(busId);
        return row ? row->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    LiveButton* mute(const std::string& busId) const { return part<LiveButton>(busId, "busMute"); }
    QSlider* gain(const std::string& busId) const { return part<QSlider>(busId, "busGain"); }
    QString gainText(const std::string& busId) const { return part<OVLabel>(busId, "busGainText")->text(); }
    OVStatusDot* dot(const std::string& busId) const { return part<OVStatusDot>(busId, "busDot"); }
    BusPeakMeter* meter(const std::string& busId) const { return part<BusPeakMeter>(busId, "busMeter"); }
};

// The colour at the middle of a level bar's filled part (or of its track when it is empty), from a grab of
// the whole page: what a person sees there.
QColor barColour(BusesPage& page, const std::string& busId, qreal atFraction = 0.1) {
    BusPeakMeter* meter = page.meter(busId);
    const QImage image = page.window.grab().toImage();
    const QRect bar = meter->meter()->geometry().translated(meter->mapTo(&page.window, QPoint()));
    const int x = page.window.isRightToLeft() ? bar.right() - int(bar.width() * atFraction)
                                              : bar.left() + int(bar.width() * atFraction);
    return image.pixelColor(x, bar.center().y());
}

class LiveBuses : public ConsoleStation {
protected:
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
    }

    std::optional<std::vector<ConsoleBus>> storedBuses() {
        auto stored = model_->store()->setting(SettingKey::consoleBuses);
        if (!stored) return std::nullopt;
        return ConsoleBus::decodeList(*stored);
    }
};

TEST_F(LiveBuses, ShowsEveryEnabledBusInOrderAndFollowsWhetherItsOutputPlays) {
    QtWarnings warnings;
    AppModel& model = bootConsole(
        {bus("bus-mon", "Monitors", 2), bus("bus-off", "Spare", 3, false), bus("bus-foh", "FOH", 1)});
    BusesPage page(model, true);
    ASSERT_TRUE(page.card->isVisible());
    EXPECT_EQ(page.card->shownBuses(), (std::vector<std::string>{"bus-mon", "bus-foh"}));
    EXPECT_EQ(page.card->row("bus-off"), nullptr) << "a disabled bus has no row";
    EXPECT_LT(page.gain("bus-mon")->mapTo(&page.window, QPoint()).y(),
              page.gain("bus-foh")->mapTo(&page.window, QPoint()).y());
    EXPECT_EQ(page.part<OVLabel>("bus-foh", "busName")->text(), QStringLiteral("FOH"));
    EXPECT_EQ(page.part<OVLabel>("bus-foh", "busChannel")->text(), QStringLiteral("Channel 1"));
    EXPECT_EQ(page.gainText("bus-foh"), QStringLiteral("+0dB"));
    // Each row's controls say which bus they belong to; the tooltip keeps the plain action.
    EXPECT_EQ(page.mute("bus-foh")->accessibleName(), QStringLiteral("FOH, ") + catalog("p.cards.muteBus"));
    EXPECT_EQ(page.mute("bus-mon")->accessibleName(),
              QStringLiteral("Monitors, ") + catalog("p.cards.muteBus"));
    EXPECT_EQ(page.mute("bus-foh")->toolTip(), plainToolTip(catalog("p.cards.muteBus")));
    EXPECT_EQ(page.gain("bus-foh")->accessibleDescription(), QStringLiteral("+0dB"));

    // The output state is asked for again and again while the card is shown: the status is written without
    // anything else happening, and the dot shows the output playing.
    QSignalSpy statusWrites(&model, &AppModel::consoleStatusChanged);
    ASSERT_TRUE(statusWrites.isValid());
    EXPECT_TRUE(page.card->refreshing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusWrites.count() >= 2; }, kWaitMs))
        << "the status is not refreshed while the card is shown";
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.dot("bus-foh")->kind() == OVStatusDot::Kind::connected; },
                                kWaitMs));
    // The dot's state is spoken with the bus name.
    EXPECT_EQ(page.dot("bus-foh")->accessibleName(), QStringLiteral("FOH, ") + catalog("p.common.active"));
    page.window.hide();
    EXPECT_FALSE(page.card->refreshing()) << "the status is still asked for with the card off screen";
    settle();
    // Shown again, the first reading is asked for at once, not a whole interval later.
    page.window.show();
    EXPECT_TRUE(page.card->refreshing());
    EXPECT_TRUE(model.consoleWorkPending()) << "no status asked for as the card appeared";

    // The rows are kept by bus id: a new order moves them, a bus enabled now comes last (its row is made
    // after the others), and the keyboard follows the new order.
    QPointer<QWidget> fohRow = page.card->row("bus-foh");
    model.setConsoleBuses(
        {bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors", 2), bus("bus-off", "Spare", 3)});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.card->shownBuses() == std::vector<std::string>{"bus-foh", "bus-mon", "bus-off"};
        },
        kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.gain("bus-foh")->mapTo(&page.window, QPoint()).y() <
                   page.gain("bus-mon")->mapTo(&page.window, QPoint()).y();
        },
        kWaitMs))
        << "the rows did not move to the new order";
    QApplication::setActiveWindow(&page.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    page.gain("bus-foh")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(page.gain("bus-foh")->hasFocus());
    for (QWidget* next :
         std::vector<QWidget*>{page.mute("bus-foh"), page.gain("bus-mon"), page.mute("bus-mon"),
                               page.gain("bus-off"), page.mute("bus-off")}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << next->parentWidget()->objectName().toStdString() << " " << next->objectName().toStdString();
    }

    // A bus that went takes its row along, one that is disabled leaves, and with none enabled the card is
    // gone from the page. A slider that goes with the focus leaves it with the card (read by its title), not
    // on the next bus's slider, whose gain the arrow keys would change.
    page.gain("bus-mon")->setFocus(Qt::TabFocusReason);
    model.setConsoleBuses({bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors", 2, false)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.card->shownBuses().size() == 1; }, kWaitMs));
    EXPECT_EQ(page.card->shownBuses(), (std::vector<std::string>{"bus-foh"}));
    EXPECT_EQ(QApplication::focusWidget(), page.card);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page.card)->text(QAccessible::Name),
              catalog("p.cards.busesTitle"));
    // Compared once the deferred deletions ran: a row made anew could take the old one's address.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(fohRow.isNull()) << "a remaining bus's row was deleted";
    EXPECT_EQ(page.card->row("bus-foh"), fohRow.data()) << "a remaining bus's row was made anew";
    model.setConsoleBuses({bus("bus-foh", "FOH", 1, false)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.card->isHidden(); }, kWaitMs));
    EXPECT_TRUE(page.card->shownBuses().empty());
    EXPECT_FALSE(page.card->refreshing());
    model.setConsoleBuses({bus("bus-foh", "Front of house", 4)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.card->isVisible(); }, kWaitMs));
    EXPECT_EQ(page.part<OVLabel>("bus-foh", "busName")->text(), QStringLiteral("Front of house"));
    EXPECT_EQ(page.part<OVLabel>("bus-foh", "busChannel")->text(), QStringLiteral("Channel 4"));
    EXPECT_EQ(page.mute("bus-foh")->accessibleName(),
              QStringLiteral("Front of house, ") + catalog("p.cards.muteBus"));
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(LiveBuses, AGainMovedOnTheSliderReachesTheConsoleAndItsStore) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1)});
    BusesPage page(model, true);
    QSlider* slider = page.gain("bus-foh");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->accessibleName(), QStringLiteral("FOH"));

    // A page step is 6 dB.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_PageUp);
    settle();
    ASSERT_EQ(model.consoleStatus().size(), 1u);
    EXPECT_DOUBLE_EQ(model.consoleStatus().front().bus.gainDb, 6.0);
    EXPECT_EQ(page.gainText("bus-foh"), QStringLiteral("+6dB"));
    auto stored = storedBuses();
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_DOUBLE_EQ(stored->front().gainDb, 6.0);

    // Down to the bottom of the range: the console holds -60 and the text reads minus infinity.
    QTest::keyClick(slider, Qt::Key_Home);
    settle();
    EXPECT_DOUBLE_EQ(model.consoleStatus().front().bus.gainDb, -60.0);
    EXPECT_EQ(page.gainText("bus-foh"), QStringLiteral("-∞"));
    EXPECT_EQ(slider->value(), ConsoleBusesCard::sliderMinimum);

    // A gain set elsewhere moves the slider, without the slider sending its own rounding of it back.
    model.setBusGain("bus-foh", -12.54);
    settle();
    EXPECT_EQ(slider->value(), -125);
    EXPECT_EQ(page.gainText("bus-foh"), QStringLiteral("-13dB"));
    EXPECT_DOUBLE_EQ(model.consoleStatus().front().bus.gainDb, -12.54) << "the slider sent the gain back";
}

TEST_F(LiveBuses, AMutedBusStaysMutedInACardMadeAnew) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors", 2)});
    PanelMeters& meters = *model.meters();
    {
        BusesPage page(model, true);
        meters.update(0.0f, {{"bus-foh", 0.95f}, {"bus-mon", 0.5f}});
        QCoreApplication::processEvents();
        EXPECT_EQ(barColour(page, "bus-foh"), OV::danger());

        LiveButton* mute = page.mute("bus-foh");
        QTest::mouseClick(mute, Qt::LeftButton, {}, mute->rect().center());
        EXPECT_TRUE(page.card->isMuted("bus-foh"));
        EXPECT_EQ(mute->tint(), std::optional<Token>(Token::danger));
        EXPECT_EQ(mute->symbol(), QStringLiteral("speaker.slash.fill"));
        EXPECT_EQ(mute->accessibleName(), QStringLiteral("FOH, ") + catalog("p.cards.unmuteBus"));
        EXPECT_EQ(mute->toolTip(), plainToolTip(catalog("p.cards.unmuteBus")));
        EXPECT_TRUE(readsChecked(mute));
        EXPECT_FALSE(readsChecked(page.mute("bus-mon")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.isBusMuted("bus-foh"); }, kWaitMs));
        EXPECT_FALSE(model.isBusMuted("bus-mon"));

        // A muted bus's bar is the empty track, whatever its peaks.
        meters.update(0.0f, {{"bus-foh", 0.96f}, {"bus-mon", 0.5f}});
        QCoreApplication::processEvents();
        EXPECT_EQ(page.meter("bus-foh")->level(), 0.0f);
        EXPECT_EQ(barColour(page, "bus-foh"), OV::sunken(true));
        EXPECT_EQ(barColour(page, "bus-mon"), OV::ok());
    }

    // The page is rebuilt (a section switch): the console still mutes the bus, and so does the card.
    BusesPage page(model, true);
    EXPECT_TRUE(page.card->isMuted("bus-foh"));
    EXPECT_FALSE(page.card->isMuted("bus-mon"));
    EXPECT_EQ(page.mute("bus-foh")->tint(), std::optional<Token>(Token::danger));
    EXPECT_EQ(page.meter("bus-foh")->level(), 0.0f);
    EXPECT_EQ(page.meter("bus-mon")->level(), 0.5f);

    EXPECT_TRUE(readsChecked(page.mute("bus-foh")));
    EXPECT_FALSE(readsChecked(page.mute("bus-mon")));

    // Its first press, here a screen reader's toggle (which sends no click), unmutes it.
    LiveButton* mute = page.mute("bus-foh");
    toggleAccessibly(mute);
    EXPECT_FALSE(page.card->isMuted("bus-foh"));
    EXPECT_FALSE(readsChecked(mute));
    EXPECT_EQ(mute->tint(), std::nullopt);
    EXPECT_EQ(mute->symbol(), QStringLiteral("speaker.wave.2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isBusMuted("bus-foh"); }, kWaitMs));
    EXPECT_EQ(page.meter("bus-foh")->level(), 0.96f) << "an unmuted bar does not show the last peak at once";
}

TEST_F(LiveBuses, ASliderDraggedWhileTheStatusArrivesStaysUnderTheHand) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1)});
    BusesPage page(model, true);
    QPointer<QWidget> row = page.card->row("bus-foh");
    QPointer<QSlider> slider = page.gain("bus-foh");
    QSignalSpy statusWrites(&model, &AppModel::consoleStatusChanged);
    ASSERT_TRUE(statusWrites.isValid());

    // Grab the handle (at 0 dB, five sixths along) and drag it across the whole groove and back.
    const int y = slider->height() / 2;
    const int handleX = slider->width() * 5 / 6;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(handleX, y));
    ASSERT_TRUE(slider->isSliderDown());
    for (int x = handleX; x >= 0; x -= 4) {
        QTest::mouseMove(slider, QPoint(x, y));
        QCoreApplication::processEvents();
    }
    const int held = slider->value();
    EXPECT_LT(held, -300);
    // The statuses the drag caused arrive while the handle is still held: the slider stays where the hand
    // put it, in the same row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_GT(statusWrites.count(), 0);
    // A row deleted later under the drag would be gone once the deferred deletions ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(row.isNull()) << "the row was deleted under the drag";
    ASSERT_FALSE(slider.isNull()) << "the slider was deleted under the drag";
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    EXPECT_EQ(page.card->row("bus-foh"), row.data());
    // Nor does a gain set elsewhere meanwhile pull it from under the hand; the text shows the console's.
    model.setBusGain("bus-foh", 3.0);
    settle();
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    EXPECT_EQ(page.gainText("bus-foh"), QStringLiteral("+3dB"));

    for (int x = 0; x <= slider->width() / 2; x += 4) {
        QTest::mouseMove(slider, QPoint(x, y));
        // The status arrives in between the moves, as it does under a real hand.
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
    settle();
    EXPECT_FALSE(slider->isSliderDown());
    // Once the work is done, the console, the slider and the text agree.
    const double gainDb = model.consoleStatus().front().bus.gainDb;
    EXPECT_EQ(slider->value(), ConsoleBusesCard::sliderValue(gainDb));
    EXPECT_EQ(page.gainText("bus-foh"), ConsoleBusesCard::gainText(gainDb));
    EXPECT_GT(gainDb, -60.0);
    EXPECT_LT(gainDb, 12.0);
}

TEST_F(LiveBuses, ABusIsShownMutedWhenTheConsoleMutedItBeforeItAppearedOrItsMuteIsStillQueued) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1)});
    BusesPage page(model, true);
    model.meters()->update(0.0f, {{"bus-foh", 0.5f}, {"bus-mon", 0.5f}});

    // The console already mutes a bus that the card does not show yet; its row appears muted.
    model.setBusMuted("bus-mon", true);
    settle();
    ASSERT_TRUE(model.consoleManager()->isBusMuted("bus-mon"));
    model.setConsoleBuses({bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors", 2)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.card->row("bus-mon") != nullptr; }, kWaitMs));
    EXPECT_TRUE(page.card->isMuted("bus-mon"));
    EXPECT_EQ(page.mute("bus-mon")->tint(), std::optional<Token>(Token::danger));
    EXPECT_EQ(page.meter("bus-mon")->level(), 0.0f);
    EXPECT_FALSE(page.card->isMuted("bus-foh"));
    settle();

    // A mute still queued behind work that waits for the store: a card made meanwhile shows the bus muted.
    {
        test::StoreHold hold(*model.store());
        model.setConsoleBuses({bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors", 2)});
        LiveButton* mute = page.mute("bus-foh");
        QTest::mouseClick(mute, Qt::LeftButton, {}, mute->rect().center());
        ASSERT_TRUE(model.consoleWorkPending());
        ASSERT_FALSE(model.consoleManager()->isBusMuted("bus-foh")) << "the mute was not queued after all";
        BusesPage again(model, false);
        EXPECT_TRUE(again.card->isMuted("bus-foh"));
        EXPECT_EQ(again.mute("bus-foh")->tint(), std::optional<Token>(Token::danger));
        EXPECT_EQ(again.meter("bus-foh")->level(), 0.0f);
        EXPECT_TRUE(hold.release()) << "the card waited for the store";
    }
    settle();
    EXPECT_TRUE(model.consoleManager()->isBusMuted("bus-foh"));
    EXPECT_TRUE(model.isBusMuted("bus-foh"));
}

TEST_F(LiveBuses, TheWheelOverAnUnfocusedSliderIsLeftToThePageAndAClickGivesItNoFocus) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1)});
    // The card on a page that scrolls, under a text field.
    QScrollArea area;
    new Theme(&area, true);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    auto* field = new QLineEdit(content);
    auto* card = new ConsoleBusesCard(model, content);
    stack->addWidget(field);
    stack->addWidget(card);
    stack->addSpacing(2000);
    area.setWidgetResizable(true);
    // As the live page's: the page itself never takes the focus.
    area.setFocusPolicy(Qt::NoFocus);
    area.setWidget(content);
    area.resize(620, 300);
    area.show();
    QApplication::setActiveWindow(&area);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    settle();
    QSlider* slider = card->row("bus-foh")->findChild<QSlider*>(QStringLiteral("busGain"));
    ASSERT_NE(slider, nullptr);
    QSignalSpy moved(slider, &QSlider::valueChanged);
    ASSERT_TRUE(moved.isValid());
    // Whether the slider took the turn of the wheel: one it leaves goes on to the widgets beneath it, up to
    // the scroll area, which scrolls.
    const auto wheel = [&] {
        const QPointF at = QRectF(slider->rect()).center();
        QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &event);
        return event.isAccepted();
    };

    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_FALSE(wheel()) << "the slider kept the wheel from the page";
    settle();
    EXPECT_EQ(moved.count(), 0) << "the wheel moved an unfocused slider";
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(model.consoleStatus().front().bus.gainDb, 0.0);

    // A click on the slider gives it no focus: the card, which holds the focus of a row that goes, takes it,
    // as a click anywhere on the live page ends the typing in a text field; the wheel still passes over it.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
    EXPECT_FALSE(slider->hasFocus()) << "a click gave the slider the focus";
    EXPECT_EQ(QApplication::focusWidget(), card);
    EXPECT_FALSE(wheel()) << "the slider took the wheel after a click";
    settle();

    // Once the keyboard put the focus on it, the wheel moves it, and the gain reaches the console.
    slider->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(slider->hasFocus());
    const int before = slider->value();
    moved.clear();
    EXPECT_TRUE(wheel());
    settle();
    EXPECT_GT(moved.count(), 0);
    EXPECT_LT(slider->value(), before);
    EXPECT_EQ(model.consoleStatus().front().bus.gainDb, slider->value() / 10.0);
    EXPECT_EQ(slider->accessibleDescription(), ConsoleBusesCard::gainText(slider->value() / 10.0));
}

TEST_F(LiveBuses, MeterUpdatesRepaintTheBarsAlone) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors", 2)});
    PanelMeters& meters = *model.meters();
    BusesPage page(model, true);
    LiveButton* mute = page.mute("bus-mon");
    QTest::mouseClick(mute, Qt::LeftButton, {}, mute->rect().center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.dot("bus-foh")->kind() == OVStatusDot::Kind::connected && !model.consoleWorkPending();
        },
        kWaitMs));
    QCoreApplication::processEvents();

    OVLevelMeter* foh = page.meter("bus-foh")->meter();
    OVLevelMeter* mon = page.meter("bus-mon")->meter();
    OVLevelMeter* mic = page.mic->meter();
    // The output state dots may change with the once-a-second refresh; a run in which one did is run again.
    for (int run = 0; run < 5; ++run) {
        PaintCounter counter(page.window);
        int dotChanges = 0;
        for (auto* dot : page.card->findChildren<OVStatusDot*>())
            QObject::connect(dot, &OVStatusDot::kindChanged, &counter, [&] { ++dotChanges; });
        for (int i = 0; i < 100; ++i) {
            const float level = 0.05f + 0.009f * float(i);
            meters.update(level, {{"bus-foh", level}, {"bus-mon", 1.0f - level}});
            QCoreApplication::processEvents();
        }
        if (dotChanges > 0) continue;
        EXPECT_EQ(counter.paints(&page.window), 0);
        EXPECT_EQ(counter.paints(page.card), 0) << "the card frame repainted for the meters";
        EXPECT_EQ(counter.paints(page.card->row("bus-foh")), 0);
        EXPECT_EQ(counter.paints(page.meter("bus-foh")), 0) << "the bar's strips repainted";
        EXPECT_EQ(counter.paints(page.gain("bus-foh")), 0);
        EXPECT_EQ(counter.paints(mon), 0) << "a muted bus's bar repainted";
        for (auto* bar : {foh, mic}) {
            EXPECT_GT(counter.paints(bar), 0);
            EXPECT_LE(counter.paints(bar), 100);
        }
        return;
    }
    FAIL() << "the output state changed in every run";
}

TEST_F(LiveBuses, WithoutConsoleOutputsTheCardIsAbsent) {
    QtWarnings warnings;
    // Made before the model boots (start-up), then the model comes up without console outputs.
    AppModel& model = makeModel();
    BusesPage page(model, true);
    EXPECT_TRUE(page.card->isHidden());
    bool finished = false;
    model.boot([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    ASSERT_FALSE(model.consoleManager());
    model.refreshConsole();
    page.card->refreshTick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.card->isHidden());
    EXPECT_TRUE(page.card->shownBuses().empty());
    EXPECT_FALSE(page.card->refreshing());
    // The microphone bar does not depend on the console.
    model.meters()->update(0.5f, {});
    EXPECT_EQ(page.mic->level(), 0.5f);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// ---- Without a model: texts, slider positions and the bars -----------------------------------------------

TEST(LiveBusesText, GainReadsLeftToRightWithItsSignAndMinusInfinityAtTheBottom) {
    struct Case {
        double gainDb;
        const char* text; // null: a gain the console never holds, only placed on the slider
        int slider;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{0, "+0dB", 0}, Case{12, "+12dB", 120}, Case{-6.4, "-6dB", -64},
                          Case{-0.4, "-0dB", -4}, Case{-12.5, "-12dB", -125}, Case{2.5, "+2dB", 25},
                          Case{-59.6, "-60dB", -596}, Case{-60, "-∞", -600}, Case{-75, "-∞", -600},
                          Case{nan, "-∞", -600}, Case{1e300, nullptr, 120}, Case{-1e300, "-∞", -600}}) {
        if (c.text) {
            EXPECT_EQ(ConsoleBusesCard::gainText(c.gainDb), QString::fromUtf8(c.text)) << c.gainDb;
        }
        EXPECT_EQ(ConsoleBusesCard::sliderValue(c.gainDb), c.slider) << c.gainDb;
    }
    using Kind = OVStatusDot::Kind;
    EXPECT_EQ(live::busDotKind(true, true), Kind::connected);
    EXPECT_EQ(live::busDotKind(true, false), Kind::connected);
    EXPECT_EQ(live::busDotKind(false, true), Kind::warning);
    EXPECT_EQ(live::busDotKind(false, false), Kind::offline);
}

// A bar on a themed window of its own.
struct BarWindow {
    QWidget window;
    PanelMeters meters;
    BusPeakMeter* bus;
    StationMicMeter* mic;

    BarWindow(bool muted, Qt::LayoutDirection direction) {
        window.setLayoutDirection(direction);
        new Theme(&window, false);
        auto* stack = new QVBoxLayout(&window);
        bus = new BusPeakMeter(&meters, "bus-1", muted, &window);
        mic = new StationMicMeter(&meters, &window);
        stack->addWidget(bus);
        stack->addWidget(mic);
        window.resize(200, 60);
        window.show();
    }
    QColor at(QWidget* bar, qreal fraction) {
        const QImage image = window.grab().toImage();
        const QRect r = bar->geometry();
        const int x = window.isRightToLeft() ? r.right() - int(r.width() * fraction)
                                             : r.left() + int(r.width() * fraction);
        return image.pixelColor(x, r.center().y());
    }
};

TEST(LiveBusesMeter, FillsFromTheLeadingEdgeInTheLevelsColour) {
    struct Case {
        float peak;
        QColor nearStart;
        QColor pastFill;
    };
    const QColor track = OV::sunken(false);
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        BarWindow bars(false, direction);
        for (const Case& c : {Case{0.95f, OV::danger(), OV::danger()}, Case{0.8f, OV::warn(), track},
                              Case{0.5f, OV::ok(), track}, Case{0.0f, track, track},
                              Case{1.5f, OV::danger(), OV::danger()}, Case{-1.0f, track, track}}) {
            bars.meters.update(c.peak, {{"bus-1", c.peak}});
            QCoreApplication::processEvents();
            EXPECT_EQ(bars.at(bars.bus, 0.1), c.nearStart) << c.peak << " " << direction;
            EXPECT_EQ(bars.at(bars.bus, 0.9), c.pastFill) << c.peak << " " << direction;
            EXPECT_EQ(bars.at(bars.mic, 0.1), c.nearStart) << c.peak << " " << direction;
        }
        // The bar stands centred in the bus meter's 8 rows, on the surface it sits on.
        EXPECT_EQ(bars.bus->height(), BusPeakMeter::meterHeight);
        EXPECT_EQ(bars.bus->meter()->geometry(), QRect(0, 1, bars.bus->width(), OVLevelMeter::barHeight));
    }
}

TEST(LiveBusesMeter, RepaintsOnlyForItsOwnBusAndNeverWhileMuted) {
    BarWindow bars(false, Qt::LeftToRight);
    BarWindow muted(true, Qt::LeftToRight);
    QCoreApplication::processEvents();
    PaintCounter counter(bars.window);
    PaintCounter mutedCounter(muted.window);
    struct Step {
        PanelMeters::BusPeaks peaks;
        float shown;
        bool repaint;
    };
    for (const Step& s :
         {Step{{{"bus-1", 0.4f}}, 0.4f, true}, Step{{{"bus-1", 0.4f}, {"bus-2", 0.9f}}, 0.4f, false},
          Step{{{"bus-1", 0.401f}, {"bus-2", 0.3f}}, 0.4f, false}, Step{{{"bus-2", 0.3f}}, 0.0f, true}}) {
        counter.clear();
        for (PanelMeters* m : {&bars.meters, &muted.meters})
            m->update(0.0f, s.peaks);
        QCoreApplication::processEvents();
        EXPECT_EQ(bars.bus->level(), s.shown);
        EXPECT_EQ(counter.paints(bars.bus->meter()) > 0, s.repaint) << s.shown;
        EXPECT_EQ(muted.bus->level(), 0.0f);
    }
    EXPECT_EQ(mutedCounter.paints(muted.bus->meter()), 0);
    EXPECT_EQ(mutedCounter.paints(muted.bus), 0);

    // Unmuted, it shows the peak at once and follows it; muted again, it empties.
    muted.meters.update(0.0f, {{"bus-1", 0.7f}});
    muted.bus->setMuted(false);
    EXPECT_EQ(muted.bus->level(), 0.7f);
    muted.meters.update(0.0f, {{"bus-1", 0.2f}});
    EXPECT_EQ(muted.bus->level(), 0.2f);
    muted.bus->setMuted(true);
    EXPECT_EQ(muted.bus->level(), 0.0f);
    muted.meters.update(0.0f, {{"bus-1", 0.6f}});
    EXPECT_EQ(muted.bus->level(), 0.0f);
}

// ---- Pictures ------------------------------------------------------------------------------------------

struct LiveBusesPictureCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

class LiveBusesPictures : public LiveBuses, public ::testing::WithParamInterface<LiveBusesPictureCase> {};

TEST_P(LiveBusesPictures, ShowTwoBusesOneMuted) {
    AppModel& model = bootConsole({bus("bus-foh", "FOH", 1), bus("bus-mon", "Monitors left and right", 2)});
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    model.setBusGain("bus-mon", -8);
    settle();
    BusesPage page(model, GetParam().dark, GetParam().direction);
    LiveButton* mute = page.mute("bus-foh");
    QTest::mouseClick(mute, Qt::LeftButton, {}, mute->rect().center());
    model.meters()->update(0.45f, {{"bus-foh", 0.95f}, {"bus-mon", 0.8f}});
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.dot("bus-mon")->kind() == OVStatusDot::Kind::connected; },
                                kWaitMs));
    // The gain text reads left to right, at the left of its box, in either direction.
    auto* gain = page.part<OVLabel>("bus-mon", "busGainText");
    EXPECT_EQ(gain->text(), QStringLiteral("-8dB"));
    EXPECT_EQ(gain->layoutDirection(), Qt::LeftToRight);
    // The slider's low end is on the leading side: right in a right-to-left page.
    QSlider* slider = page.gain("bus-mon");
    EXPECT_EQ(slider->isRightToLeft(), GetParam().direction == Qt::RightToLeft);
    EXPECT_FALSE(page.part<OVLabel>("bus-foh", "busChannel")->isElided());
    EXPECT_FALSE(picture(page.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("live-buses-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LiveBusesPictures,
    ::testing::Values(LiveBusesPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      LiveBusesPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      LiveBusesPictureCase{"ru_light", AppLocale::ru, false, Qt::LeftToRight}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
