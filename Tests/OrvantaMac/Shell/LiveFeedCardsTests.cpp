// The live page's devices, transcripts and quick feed cards. Over a real model, engine and control server
// on free loopback ports: a crew device that joins, talks and is muted from its row, and a quick message
// of a crew device that reaches the feed. Over a model without an engine: rows kept by id (an equal list
// touches no widget, a changed row repaints itself and not the page), the newest transcripts in place, the
// feed's names, colours and stored count, bounded and plain remote texts painted in their own direction, Tab
// over the mute buttons in the rows' order, what a screen reader hears of the lists, and pictures in
// English/dark and Hebrew/light (and the other languages' fit).

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Live/DevicesCard.hpp"
#include "OrvantaMac/Live/QuickFeedCard.hpp"
#include "OrvantaMac/Live/SpeakerBanner.hpp"
#include "OrvantaMac/Live/TranscriptsCard.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ov::test {
namespace {

using live::DeviceRowView;
using live::DevicesCard;
using live::FeedListView;
using live::QuickFeedCard;
using live::TranscriptsCard;
using namespace std::chrono_literals;
using Kind = OVStatusDot::Kind;

// The page's width: margins of 20, the left column of 560, a gap of 16 and the transcripts' 360.
constexpr int kPageWidth = 20 + 560 + 16 + 360 + 20;

// The page the cards stand on, as the live page places them: the feed and the devices in one column, the
// transcripts in a 360 wide one beside them.
struct FeedPage {
    QWidget window;
    QuickFeedCard* feed;
    DevicesCard* devices;
    TranscriptsCard* transcripts;

    FeedPage(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* columns = new QHBoxLayout(&window);
        columns->setContentsMargins(20, 20, 20, 20);
        columns->setSpacing(16);
        auto* left = new QVBoxLayout;
        left->setSpacing(16);
        feed = new QuickFeedCard(model, &window);
        devices = new DevicesCard(model, &window);
        left->addWidget(feed);
        left->addWidget(devices);
        left->addStretch(1);
        auto* right = new QVBoxLayout;
        transcripts = new TranscriptsCard(model, &window);
        transcripts->setFixedWidth(360);
        right->addWidget(transcripts);
        right->addStretch(1);
        columns->addLayout(left, 1);
        columns->addLayout(right);
        window.resize(kPageWidth, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    // Runs what is queued (layouts, repaints) until nothing is left.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

// Counts, from its making to its end, the paints of each widget of a window (with the rectangles painted)
// and the layout requests inside it.
class Repaints final : public QObject {
public:
    explicit Repaints(QWidget* root) : root_(root) {
        FeedPage::settle();
        qApp->installEventFilter(this);
    }
    ~Repaints() override { qApp->removeEventFilter(this); }

    int paints(const QWidget* widget) const {
        const auto found = paints_.find(widget);
        return found == paints_.end() ? 0 : static_cast<int>(found->second.size());
    }
    QRegion painted(const QWidget* widget) const {
        QRegion region;
        if (const auto found = paints_.find(widget); found != paints_.end())
            for (const QRect& r : found->second)
                region += r;
        return region;
    }
    int layoutRequests = 0;
    int totalPaints() const {
        int total = 0;
        for (const auto& [widget, rects] : paints_)
            total += static_cast<int>(rects.size());
        return total;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != root_ && !root_->isAncestorOf(widget)) return false;
        if (event->type() == QEvent::Paint)
            paints_[widget].push_back(static_cast<QPaintEvent*>(event)->rect());
        else if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return false;
    }

private:
    QWidget* root_;
    std::map<const QWidget*, std::vector<QRect>> paints_;
};

QColor pixel(QWidget& widget, QPoint at) {
    return widget.grab().toImage().pixelColor(at * widget.devicePixelRatioF());
}

std::vector<Role> showRoles() {
    return {Role{"production", "Production", "#000000", std::nullopt, true},
            Role{"foh", "FOH", "#3B82F6", std::nullopt, std::nullopt},
            Role{"stage", "Stage manager", "#F97316", std::nullopt, std::nullopt},
            Role{"monitors", "Monitors", "#22C55E", std::nullopt, std::nullopt}};
}

TranscriptPayload transcript(std::string id, std::string fromRoleId, std::string text) {
    TranscriptPayload t;
    t.id = std::move(id);
    t.sessionId = "s-" + t.id;
    t.fromRoleId = std::move(fromRoleId);
    t.text = std::move(text);
    return t;
}

QuickFeedEntry feedEntry(std::string id, std::string from, std::vector<std::string> targets,
                         std::string label, std::int64_t priority, int minute) {
    // Local noon of a fixed day, plus `minute` minutes: the expected time texts do not depend on the zone.
    const QDateTime noon(QDate(2026, 3, 14), QTime(12, 0), Qt::LocalTime);
    return {std::move(id),    std::move(from), std::move(targets),
            std::move(label), priority,        fromEpochMs(noon.toMSecsSinceEpoch() + minute * 60'000LL)};
}

std::vector<QuickFeedEntry> feedOf(int count) {
    std::vector<QuickFeedEntry> feed;
    for (int i = 1; i <= count; ++i)
        feed.push_back(
            feedEntry("q" + std::to_string(i), "foh", {"stage"}, "Message " + std::to_string(i), 0, i));
    return feed;
}

std::vector<std::string> ids(const std::vector<FeedListView::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.id);
    return out;
}

// ---- Over a real engine ----------------------------------------------------------------------------------

class LiveFeedCardsEngine : public JoinedStation {};

TEST_F(LiveFeedCardsEngine, ACrewDeviceGetsARowIsMutedFromItWhileTalkingAndGoesOffline) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    FeedPage page(model, true);
    auto foh = device("foh");
    model.refreshShow();
    DevicesCard& card = *page.devices;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card.row("device-foh") && card.row("device-foh")->dot()->kind() == Kind::connected; },
        kWaitMs));
    DeviceRowView* row = card.row("device-foh");
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("device-foh"));
    EXPECT_EQ(row->roleLabel()->text(), QString::fromStdString(live::roleName(model, "foh")));
    EXPECT_TRUE(row->muteButton()->isVisible());
    EXPECT_EQ(row->muteButton()->accessibleName(),
              catalog("p.cards.muteDeviceHelp") + QStringLiteral(": device-foh"));
    EXPECT_EQ(row->muteButton()->toolTip(), plainToolTip(catalog("p.cards.muteDeviceHelp")));
    EXPECT_FALSE(card.emptyHintWidget()->isVisible());
    std::vector<std::string> modelOrder;
    for (const auto& r : model.deviceRows())
        modelOrder.push_back(r.deviceId);
    EXPECT_EQ(card.rowOrder(), modelOrder);

    // It talks to the monitors; the button stops it at once, and the engine logs it.
    auto monitors = device("monitors");
    foh->send(ClientMessage{PttStartPayload{"b-foh-monitors", std::nullopt, std::nullopt}});
    ASSERT_TRUE(foh->next(ServerMessage::Case::pttGranted));
    click(row->muteButton());
    const auto muted = foh->next(ServerMessage::Case::forceMute);
    ASSERT_TRUE(muted) << "the device was not muted";
    bool logged = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Shared with the callback, which may still come after a wait that gave up.
            auto pulled = std::make_shared<bool>(false);
            model.refreshHistory([pulled] { *pulled = true; });
            if (!QTest::qWaitFor([&] { return *pulled; }, kWaitMs)) return false;
            for (const auto& entry : model.logEntries())
                if (entry.type == "FORCE_MUTE") logged = true;
            return logged;
        },
        kWaitMs));

    // It leaves: the same row shows it offline, without the button.
    foh->link.close();
    ASSERT_TRUE(foh->link.waitEnded(30s));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model.refreshShow();
            return row->dot()->kind() == Kind::offline;
        },
        kWaitMs));
    EXPECT_EQ(card.row("device-foh"), row);
    EXPECT_FALSE(row->muteButton()->isVisible());
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(LiveFeedCardsEngine, AQuickMessageToProductionComesOnTopOfTheFeed) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    editShow([](ShowEngine::ShowEdit& edit) {
        edit.buttons.push_back(
            PttButton{"b-foh-need", "foh", "<i>Need you</i>", PttButtonKind::quick, "production", 1, 9});
    });
    FeedPage page(model, false);
    EXPECT_TRUE(page.feed->emptyHintWidget()->isVisible());
    EXPECT_FALSE(page.feed->countRow()->isVisible());
    auto foh = device("foh");
    foh->send(ClientMessage{QuickMessagePayload{"b-foh-need"}});
    FeedListView& list = *page.feed->list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.rows().empty(); }, kWaitMs));
    const auto& row = list.rows().front();
    EXPECT_EQ(row.sender, QStringLiteral("FOH"));
    EXPECT_EQ(row.targets, isolatedText(catalog("p.cards.production")));
    EXPECT_EQ(row.label, QStringLiteral("<i>Need you</i>"));
    EXPECT_EQ(row.time, QuickFeedCard::feedTime(model.quickFeed().back().at));
    EXPECT_EQ(row.priority, 1);
    EXPECT_TRUE(list.isVisible());
    EXPECT_TRUE(page.feed->countRow()->isVisible());
    EXPECT_FALSE(page.feed->emptyHintWidget()->isVisible());
    FeedPage::settle();
    EXPECT_EQ(pixel(list, list.barRect(0).center()), OV::warn());
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// ---- Devices, without an engine --------------------------------------------------------------------------

class LiveFeedCards : public ::testing::Test {
protected:
    void SetUp() override {
        LocaleSwitch::shared().setCurrent(AppLocale::en);
        QSettings().remove(QLatin1String(QuickFeedCard::showCountKey));
        model_.setRoles(showRoles());
    }
    void TearDown() override {
        QSettings().remove(QLatin1String(QuickFeedCard::showCountKey));
        LocaleSwitch::shared().setCurrent(AppLocale::en);
    }

    AppModel model_{BootOptions{}};
};

TEST_F(LiveFeedCards, DeviceRowsAreKeptByIdAndRepaintOnlyThemselves) {
    QtWarnings warnings;
    using Row = AppModel::DeviceRow;
    const Row deck{"d-deck", "Deck tablet", "stage", false};
    const Row desk{"d-desk", "Desk", "foh", true};
    model_.setDeviceRows({deck, desk});
    FeedPage page(model_, true);
    DevicesCard& card = *page.devices;
    DeviceRowView* deckRow = card.row("d-deck");
    DeviceRowView* deskRow = card.row("d-desk");
    ASSERT_TRUE(deckRow && deskRow);
    EXPECT_EQ(card.rowOrder(), (std::vector<std::string>{"d-deck", "d-desk"}));
    EXPECT_EQ(deckRow->dot()->kind(), Kind::offline);
    EXPECT_FALSE(deckRow->muteButton()->isVisible()) << "an offline device has no mute button";
    EXPECT_EQ(deckRow->roleLabel()->text(), QStringLiteral("Stage manager"));
    EXPECT_EQ(deskRow->dot()->kind(), Kind::connected);
    EXPECT_TRUE(deskRow->muteButton()->isVisible());
    EXPECT_EQ(deskRow->muteButton()->accessibleName(),
              catalog("p.cards.muteDeviceHelp") + QStringLiteral(": Desk"))
        << "each button names its device";
    EXPECT_FALSE(card.emptyHintWidget()->isVisible());

    {
        // The model writes the list again, unchanged: nothing is painted or laid out.
        Repaints repaints(&page.window);
        model_.setDeviceRows({deck, desk});
        FeedPage::settle();
        EXPECT_EQ(repaints.totalPaints(), 0);
        EXPECT_EQ(repaints.layoutRequests, 0);
    }
    {
        // The deck tablet connects: its own row repaints, the page and the card beneath it do not.
        Repaints repaints(&page.window);
        model_.setDeviceRows({{"d-deck", "Deck tablet", "stage", true}, desk});
        FeedPage::settle();
        EXPECT_EQ(card.row("d-deck"), deckRow);
        EXPECT_EQ(deckRow->dot()->kind(), Kind::connected);
        EXPECT_TRUE(deckRow->muteButton()->isVisible());
        EXPECT_GT(repaints.paints(deckRow), 0);
        EXPECT_EQ(repaints.paints(&page.window), 0);
        EXPECT_EQ(repaints.paints(&card), 0);
        EXPECT_EQ(repaints.paints(deskRow), 0);
    }

    // A new order moves the same widgets; a role the show no longer has is said so; a renamed role follows.
    model_.setDeviceRows({{"d-desk", "Desk", "ghost", true}, {"d-deck", "Deck tablet", "stage", true}});
    FeedPage::settle();
    EXPECT_EQ(card.rowOrder(), (std::vector<std::string>{"d-desk", "d-deck"}));
    EXPECT_EQ(card.row("d-desk"), deskRow);
    EXPECT_EQ(card.row("d-deck"), deckRow);
    EXPECT_LT(deskRow->y(), deckRow->y());
    EXPECT_EQ(deskRow->roleLabel()->text(), catalog("p.devices.roleRemoved"));
    auto roles = showRoles();
    roles[2].name = "Deck chief";
    model_.setRoles(roles);
    EXPECT_EQ(deckRow->roleLabel()->text(), QStringLiteral("Deck chief"));

    // A device that is gone loses its row.
    model_.setDeviceRows({{"d-deck", "Deck tablet", "stage", true}});
    FeedPage::settle();
    EXPECT_EQ(card.row("d-desk"), nullptr);
    EXPECT_EQ(card.findChildren<DeviceRowView*>().size(), 1);

    // None: the hint alone, no row and no button on screen.
    model_.setDeviceRows({});
    FeedPage::settle();
    EXPECT_TRUE(card.emptyHintWidget()->isVisible());
    for (auto* widget : card.findChildren<QWidget*>())
        if (widget->isVisible()) {
            EXPECT_EQ(qobject_cast<QAbstractButton*>(widget), nullptr);
            EXPECT_EQ(qobject_cast<DeviceRowView*>(widget), nullptr);
        }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(LiveFeedCards, TheDotAndTheMuteButtonAreNamedAfterTheirDevice) {
    using Row = AppModel::DeviceRow;
    model_.setDeviceRows({{"d-deck", "Deck tablet", "stage", false}});
    FeedPage page(model_, true);
    DeviceRowView* row = page.devices->row("d-deck");
    ASSERT_NE(row, nullptr);
    const QString help = catalog("p.cards.muteDeviceHelp");
    struct Step {
        const char* name;
        Row device;
        const char* state;
    };
    for (const auto& step : {Step{"connects", {"d-deck", "Deck tablet", "stage", true}, "p.live.connected"},
                             Step{"renamed", {"d-deck", "Deck B", "stage", true}, "p.live.connected"},
                             Step{"leaves", {"d-deck", "Deck B", "stage", false}, "p.live.disconnected"},
                             Step{"nameless", {"d-deck", "", "stage", true}, "p.live.connected"}}) {
        SCOPED_TRACE(step.name);
        model_.setDeviceRows({step.device});
        ASSERT_EQ(page.devices->row("d-deck"), row);
        const QString name = QString::fromStdString(step.device.name);
        EXPECT_EQ(row->dot()->accessibleName(), name + QStringLiteral(", ") + catalog(step.state));
        // The tool tip tells what the button does; its name also which device it mutes.
        EXPECT_EQ(row->muteButton()->toolTip(), plainToolTip(help));
        EXPECT_EQ(row->muteButton()->accessibleName(),
                  name.isEmpty() ? help : help + QStringLiteral(": ") + name);
    }
}

TEST_F(LiveFeedCards, TabWalksTheMuteButtonsInTheOrderOfTheRows) {
    using Row = AppModel::DeviceRow;
    const Row a{"d-a", "Alpha", "foh", true};
    const Row b{"d-b", "Bravo", "stage", true};
    const Row c{"d-c", "Charlie", "monitors", true};
    const Row d{"d-d", "Delta", "foh", true};
    model_.setDeviceRows({a, b, c});
    FeedPage page(model_, true);
    page.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    DevicesCard& card = *page.devices;
    const auto tabFrom = [&](const char* id) -> QWidget* {
        QWidget* button = card.row(id)->muteButton();
        button->setFocus(Qt::TabFocusReason);
        if (QApplication::focusWidget() != button) return nullptr;
        QTest::keyClick(button, Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    struct Step {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> order;
    };
    // Moved rows, and a row made after the others that stands between them.
    for (const auto& step : {Step{"reordered", {b, a, c}, {"d-b", "d-a", "d-c"}},
                             Step{"newInTheMiddle", {b, d, a, c}, {"d-b", "d-d", "d-a", "d-c"}}}) {
        SCOPED_TRACE(step.name);
        model_.setDeviceRows(step.rows);
        FeedPage::settle();
        ASSERT_EQ(card.rowOrder(), step.order);
        for (std::size_t i = 0; i + 1 < step.order.size(); ++i)
            EXPECT_EQ(tabFrom(step.order[i].c_str()), card.row(step.order[i + 1])->muteButton())
                << "Tab from " << step.order[i];
    }
    // An offline device's button is passed over, and found again once it connects.
    model_.setDeviceRows({b, {"d-d", "Delta", "foh", false}, a, c});
    FeedPage::settle();
    EXPECT_EQ(tabFrom("d-b"), card.row("d-a")->muteButton());
    model_.setDeviceRows({b, d, a, c});
    FeedPage::settle();
    EXPECT_EQ(tabFrom("d-b"), card.row("d-d")->muteButton());
}

TEST_F(LiveFeedCards, RemoteTextsArePlainAndBounded) {
    const std::string huge(1 << 20, 'W');
    model_.setDeviceRows({{"d-1", "<b>Bold</b> & co", "foh", true}, {"d-2", huge, "foh", false}});
    model_.setTranscripts({transcript("t1", "foh", huge), transcript("t2", "stage", "<i>cue</i> now")});
    model_.setQuickFeed(
        {feedEntry("q1", "foh", {"stage"}, huge, 0, 1), feedEntry("q2", "foh", {"stage"}, "<b>x</b>", 0, 2)});
    FeedPage page(model_, true);

    // The name's label draws no background: it is looked at on its row.
    DeviceRowView* row = page.devices->row("d-1");
    const OVLabel* name = row->nameLabel();
    EXPECT_EQ(name->text(), QStringLiteral("<b>Bold</b> & co"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page.devices->row("d-2")->nameLabel()->isElided());
    EXPECT_EQ(page.feed->list()->rows().front().label, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(page.transcripts->list()->rows().front().text, QStringLiteral("<i>cue</i> now"));
    // The huge texts stay inside the cards: the page is no wider than it was made, and the transcript is
    // cut to its two lines.
    for (QWidget* card : std::initializer_list<QWidget*>{page.feed, page.devices, page.transcripts}) {
        EXPECT_LE(card->sizeHint().width(), kPageWidth) << card->objectName().toStdString();
        EXPECT_LE(card->minimumSizeHint().width(), kPageWidth) << card->objectName().toStdString();
    }
    EXPECT_LE(page.window.minimumSizeHint().width(), kPageWidth);
    // A huge name reaches the mute button's accessible name cut short.
    const QString muteName = page.devices->row("d-2")->muteButton()->accessibleName();
    EXPECT_TRUE(muteName.startsWith(catalog("p.cards.muteDeviceHelp") + QStringLiteral(": WWW")));
    EXPECT_LE(muteName.size(), 200);
    const QStringList lines = page.transcripts->list()->shownLines(1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));

    // What is elided can be read whole, bounded, in the entry's tool tip.
    FeedListView& list = *page.feed->list();
    const QPoint at = list.rowRect(1).center();
    QHelpEvent help(QEvent::ToolTip, at, list.mapToGlobal(at));
    QApplication::sendEvent(&list, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("WWWW")));
    EXPECT_LE(QToolTip::text().size(), 4 * maxShownText);
    QToolTip::hideText();
}

TEST_F(LiveFeedCards, PaintedListsSpeakEveryEntryAndTheFeedsArrowAlike) {
    // The newest entry, shown first, is huge: the older ones are still heard after it.
    const std::string huge(1 << 20, 'W');
    model_.setTranscripts({transcript("t1", "stage", "Places please"), transcript("t2", "foh", huge)});
    model_.setQuickFeed({feedEntry("q1", "foh", {"stage"}, "Need you", 0, 1),
                         feedEntry("q2", "monitors", {"foh"}, huge, 0, 2)});
    FeedPage page(model_, true);
    struct ListCase {
        QWidget* list;
        QString older;
    };
    for (const auto& c :
         {ListCase{page.transcripts->list(), QStringLiteral("Stage manager: Places please")},
          ListCase{page.feed->list(),
                   QStringLiteral("12:01 \u200E\u2068FOH\u2069 → \u2068Stage manager\u2069: Need you")}}) {
        SCOPED_TRACE(c.list->objectName().toStdString());
        const QString spoken = c.list->accessibleName();
        EXPECT_TRUE(spoken.contains(QStringLiteral("WWWW")));
        EXPECT_TRUE(spoken.endsWith(c.older)) << spoken.right(80).toStdString();
        EXPECT_LE(spoken.size(), maxShownText + 8);
    }

    // The tool tip of a feed entry shows its arrow the way its accessible text says it.
    FeedListView& list = *page.feed->list();
    const QPoint at = list.rowRect(1).center();
    QHelpEvent help(QEvent::ToolTip, at, list.mapToGlobal(at));
    QApplication::sendEvent(&list, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("\u2068FOH\u2069 → \u2068Stage manager\u2069")))
        << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// True when more of the ink in `image` (what differs from its corner's colour) lies in its right half than in
// its left: an arrow's head is on the side it points to.
bool inkLeansRight(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QColor background = rgb.pixelColor(0, 0);
    long left = 0;
    long right = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = rgb.pixelColor(x, y);
            const long ink = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                             std::abs(c.blue() - background.blue());
            if (2 * x + 1 < rgb.width())
                left += ink;
            else if (2 * x + 1 > rgb.width())
                right += ink;
        }
    return right > left;
}

// FOH talks to Production: the speaker banner and the feed's entry both show an arrow from the speaker to the
// listener, in a left-to-right page as in a right-to-left one, and the feed's entry says it so in its text
// (an arrow character is not mirrored by the text's direction: each direction takes the one that points on).
TEST_F(LiveFeedCards, ArrowsPointFromTheSpeakerToTheListeners) {
    model_.setQuickFeed({feedEntry("q1", "foh", {"production"}, "Need you", 0, 1)});
    model_.setActiveSpeakers({{"s1", SpeakerActivePayload{"s1", "foh", {"production"}, true}}});
    const QString production = isolatedText(catalog("p.cards.production"));
    const struct {
        const char* name;
        Qt::LayoutDirection direction;
        bool rightward;
        QString route;
    } cases[] = {
        {"left to right", Qt::LeftToRight, true,
         QStringLiteral("\u200E\u2068FOH\u2069 \u2192 ") + production},
        {"right to left", Qt::RightToLeft, false,
         QStringLiteral("\u200F\u2068FOH\u2069 \u2190 ") + production},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedPage page(model_, true, c.direction);
        FeedListView& list = *page.feed->list();
        ASSERT_EQ(list.rows().size(), 1u);
        EXPECT_EQ(FeedListView::route(list.rows()[0], c.direction), c.route);
        EXPECT_TRUE(list.accessibleName().contains(c.route)) << list.accessibleName().toStdString();
        // The sender stands at the page's leading edge, after the bar: the arrow points away from it.
        EXPECT_EQ(list.barRect(0).center().x() < list.arrowRect(0).center().x(), c.rightward);
        EXPECT_EQ(inkLeansRight(list.grab(list.arrowRect(0)).toImage()), c.rightward);

        QWidget window;
        window.setLayoutDirection(c.direction);
        new Theme(&window, true);
        auto* banner = new live::SpeakerBanner(model_, &window);
        banner->setFixedWidth(600);
        window.resize(600, banner->sizeHint().height());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(banner->shown());
        const auto parts = banner->parts();
        EXPECT_EQ(parts.name.center().x() < parts.arrow.center().x(), c.rightward);
        EXPECT_EQ(parts.targets.center().x() > parts.arrow.center().x(), c.rightward);
        EXPECT_EQ(inkLeansRight(banner->grab(parts.arrow).toImage()), c.rightward);
    }
}

// How many pixels of `box` in `shown` differ from `text` painted alone in one direction, with the font and
// colour the list uses and aligned to the edge the page reads from.
int pixelsApartFrom(const QImage& shown, const QRect& box, const QFont& font, const QColor& pen,
                    const QColor& background, Qt::LayoutDirection page, const QString& text,
                    Qt::LayoutDirection direction) {
    QImage alone(box.size(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(background);
    {
        QPainter painter(&alone);
        painter.setFont(font);
        painter.setPen(pen);
        const int edge = page == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        const int force = direction == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        painter.drawText(alone.rect(),
                         edge | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextSingleLine | force, text);
    }
    const QImage part = shown.copy(box).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int apart = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x)
            if (part.pixel(x, y) != alone.pixel(x, y)) ++apart;
    return apart;
}

struct FeedDirectionCase {
    const char* name;
    Qt::LayoutDirection page;
    const char* text;        // UTF-8
    Qt::LayoutDirection own; // the direction it reads in
};

class LiveFeedDirection : public LiveFeedCards, public ::testing::WithParamInterface<FeedDirectionCase> {};

TEST_P(LiveFeedDirection, OutsideTextsReadInTheirOwnDirectionAtThePagesEdge) {
    const FeedDirectionCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    model_.setTranscripts({transcript("t1", "foh", c.text)});
    model_.setQuickFeed({feedEntry("q1", "foh", {"stage"}, c.text, 0, 1)});
    model_.setDeviceRows({{"d-1", c.text, "foh", true}});
    FeedPage page(model_, true, c.page);
    // The name's label draws no background: it is looked at on its row.
    DeviceRowView* row = page.devices->row("d-1");
    const OVLabel* name = row->nameLabel();
    const Qt::LayoutDirection other = c.own == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft;
    struct Painted {
        const char* what;
        QWidget* widget;
        QRect box;
        QFont font;
    };
    for (const auto& p :
         {Painted{"transcript", page.transcripts->list(), page.transcripts->list()->lineRect(0, 0),
                  page.transcripts->list()->font()},
          Painted{"feed label", page.feed->list(), page.feed->list()->labelRect(0), OV::label()},
          Painted{"device name", row, name->contentsRect().translated(name->pos()), name->font()}}) {
        SCOPED_TRACE(p.what);
        ASSERT_FALSE(p.box.isEmpty());
        const QImage shown = p.widget->grab().toImage();
        const int ownApart =
            pixelsApartFrom(shown, p.box, p.font, OV::text(true), OV::surface(true), c.page, text, c.own);
        const int otherApart =
            pixelsApartFrom(shown, p.box, p.font, OV::text(true), OV::surface(true), c.page, text, other);
        EXPECT_LT(ownApart, otherApart) << "painted in the page's direction, not the text's";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveFeedDirection,
                         ::testing::Values(FeedDirectionCase{"hebrewInAnEnglishPage", Qt::LeftToRight,
                                                             "מה קורה?", Qt::RightToLeft},
                                           FeedDirectionCase{"englishInAHebrewPage", Qt::RightToLeft,
                                                             "Ready?", Qt::LeftToRight}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names as a device may send them: each is shown on its own line without its direction controls and line
// breaks, so that it is neither turned around nor run into the line beside it, and the role under it is
// named whole.
struct DeviceNameCase {
    const char* name;
    std::string device;
    QString shown;         // the name's text on its line
    bool pictured = false; // the name is also compared as painted, against the text as sent
};

std::string longDeviceName() {
    std::string name = "\u202E";
    for (int i = 0; name.size() < 300; ++i)
        name += i % 2 ? "Deck tablet\n" : "Deck tablet ";
    return name.substr(0, 300);
}

const DeviceNameCase kDeviceNames[] = {
    {"Override",
     "\u202E"
     "FOH tablet",
     QStringLiteral("FOH tablet"), true},
    {"Isolates",
     "\u2066"
     "FOH\u2069 \u2067tablet\u2068",
     QStringLiteral("FOH tablet")},
    {"LineBreaks", "FOH\ntablet\r\nleft\u2028side", QStringLiteral("FOH tablet left side")},
    {"Long", longDeviceName(), cleanedRun(QString::fromStdString(longDeviceName()))},
    {"Markup", "<b>FOH</b> tablet", QStringLiteral("<b>FOH</b> tablet")},
};

class DeviceRowNames : public LiveFeedCards,
                       public ::testing::WithParamInterface<std::tuple<DeviceNameCase, Qt::LayoutDirection>> {
};

TEST_P(DeviceRowNames, ShowTheNameOnItsLineAndTheRoleWhole) {
    const auto& [c, direction] = GetParam();
    LocaleSwitch::shared().setCurrent(direction == Qt::RightToLeft ? AppLocale::he : AppLocale::en);
    model_.setDeviceRows({{"d-1", c.device, "stage", true}, {"d-2", "Desk", "foh", true}});
    FeedPage page(model_, true, direction);
    DeviceRowView* row = page.devices->row("d-1");
    ASSERT_NE(row, nullptr);
    const OVLabel* name = row->nameLabel();
    EXPECT_EQ(name->text(), c.shown);
    const QString drawn = static_cast<const QLabel*>(name)->text();
    for (const QChar ch : drawn)
        EXPECT_FALSE(ch == u'\n' || ch == u'\r' || (ch >= QChar(0x202A) && ch <= QChar(0x202E)) ||
                     (ch >= QChar(0x2066) && ch <= QChar(0x2069)))
            << "U+" << std::hex << int(ch.unicode());
    // The role under it, and the row beside it, as they are.
    EXPECT_EQ(row->roleLabel()->text(), QStringLiteral("Stage manager"));
    EXPECT_EQ(static_cast<const QLabel*>(row->roleLabel())->text(), QStringLiteral("Stage manager"));
    EXPECT_FALSE(row->roleLabel()->isElided());
    EXPECT_EQ(page.devices->row("d-2")->nameLabel()->text(), QStringLiteral("Desk"));
    EXPECT_EQ(page.devices->row("d-2")->roleLabel()->text(), QStringLiteral("FOH"));
    EXPECT_LE(page.devices->sizeHint().width(), kPageWidth);

    if (c.pictured) {
        // Painted as the name reads, not turned around as the characters it was sent with would turn it.
        const QRect box = name->contentsRect().translated(name->pos());
        const QImage shown = row->grab().toImage();
        const int asShown = pixelsApartFrom(shown, box, name->font(), OV::text(true), OV::surface(true),
                                            direction, c.shown, live::ownDirection(c.shown));
        const int asSent = pixelsApartFrom(shown, box, name->font(), OV::text(true), OV::surface(true),
                                           direction, QString::fromStdString(c.device), Qt::LeftToRight);
        EXPECT_LT(asShown, asSent);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceRowNames,
                         ::testing::Combine(::testing::ValuesIn(kDeviceNames),
                                            ::testing::Values(Qt::LeftToRight, Qt::RightToLeft)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Qt::RightToLeft ? "_he" : "_en");
                         });

// ---- Transcripts -----------------------------------------------------------------------------------------

TEST_F(LiveFeedCards, TranscriptsShowTheNewestSixNewestFirstAndChangeInPlace) {
    QtWarnings warnings;
    std::vector<TranscriptPayload> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back(
            transcript("t" + std::to_string(i), i % 2 ? "foh" : "ghost", "Line " + std::to_string(i)));
    FeedPage page(model_, true);
    TranscriptsCard& card = *page.transcripts;
    EXPECT_EQ(card.title(), catalog("p.cards.transcriptsTitle")) << "no status: no separator";
    EXPECT_TRUE(card.emptyHintWidget()->isVisible());

    model_.setTranscripts(ten);
    FeedPage::settle();
    const auto shownIds = [&] {
        std::vector<std::string> out;
        for (const auto& row : card.list()->rows())
            out.push_back(row.id);
        return out;
    };
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"t10", "t9", "t8", "t7", "t6", "t5"}));
    EXPECT_EQ(card.list()->rows()[0].sender, catalog("p.devices.roleRemoved"))
        << "a role the show no longer has is said so, not shown by its id";
    EXPECT_EQ(card.list()->rows()[1].sender, QStringLiteral("FOH"));
    EXPECT_FALSE(card.emptyHintWidget()->isVisible());
    for (int i = 1; i < 6; ++i)
        EXPECT_LT(card.list()->rowRect(i - 1).top(), card.list()->rowRect(i).top());

    {
        // The same id again: the text changes where it stands, and only that row is painted.
        Repaints repaints(&page.window);
        ten[7].text = "Line 8, corrected";
        model_.setTranscripts(ten);
        FeedPage::settle();
        EXPECT_EQ(shownIds(), (std::vector<std::string>{"t10", "t9", "t8", "t7", "t6", "t5"}));
        EXPECT_EQ(card.list()->rows()[2].text, QStringLiteral("Line 8, corrected"));
        EXPECT_EQ(repaints.paints(&page.window), 0);
        EXPECT_EQ(repaints.paints(&card), 0);
        EXPECT_TRUE(card.list()->rowRect(2).contains(repaints.painted(card.list()).boundingRect()));
    }
    {
        // A new one while six are shown: the list repaints, nothing is laid out again.
        Repaints repaints(&page.window);
        ten.push_back(transcript("t11", "stage", "Line 11"));
        model_.setTranscripts(ten);
        FeedPage::settle();
        EXPECT_EQ(shownIds(), (std::vector<std::string>{"t11", "t10", "t9", "t8", "t7", "t6"}));
        EXPECT_EQ(repaints.layoutRequests, 0);
        EXPECT_EQ(repaints.paints(&page.window), 0);
        EXPECT_GT(repaints.paints(card.list()), 0);
    }

    // A long text takes two lines and no more; the title carries the engine's state.
    ten.push_back(transcript("t12", "foh", std::string(40, ' ') + "word " + std::string(400, 'x')));
    model_.setTranscripts(ten);
    const QStringList lines = card.list()->shownLines(0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    model_.setTranscriptionEnabled(false);
    ASSERT_TRUE(model_.transcriptionStatus());
    EXPECT_EQ(card.title(), catalog("p.cards.transcriptsTitle") + QStringLiteral(" · ") +
                                QString::fromStdString(*model_.transcriptionStatus()));
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(LiveFeedCards, WithoutTranscriptsTheHintFollowsTheEngineInstallation) {
    FeedPage page(model_, false);
    struct HintCase {
        ModelInstallState state;
        const char* key;
    };
    for (const auto& c : {HintCase{ModelInstallState::downloading(0.4), "p.cards.transcriptsEmpty"},
                          HintCase{ModelInstallState::notInstalled(), "p.cards.transcriptsNotInstalled"},
                          HintCase{ModelInstallState::verifying(), "p.cards.transcriptsEmpty"},
                          HintCase{ModelInstallState::importing(), "p.cards.transcriptsEmpty"},
                          HintCase{ModelInstallState::installed(), "p.cards.transcriptsEmpty"},
                          HintCase{ModelInstallState::failed("disk full"), "p.cards.transcriptsEmpty"}}) {
        model_.setTranscriptionInstallState(c.state);
        EXPECT_EQ(page.transcripts->emptyHintText(), catalog(c.key)) << static_cast<int>(c.state.kind);
        EXPECT_TRUE(page.transcripts->emptyHintWidget()->isVisible());
        EXPECT_FALSE(page.transcripts->list()->isVisible());
    }
}

// ---- Quick feed ------------------------------------------------------------------------------------------

TEST_F(LiveFeedCards, FeedRowsNameTheRolesAndColourTheirPriority) {
    QtWarnings warnings;
    model_.setQuickFeed({feedEntry("q1", "production", {"foh", "production"}, "From the desk", 3, 1),
                         feedEntry("q2", "foh", {}, "To nobody", -1, 2),
                         feedEntry("q3", "ghost", {"stage", "nowhere"}, "Who?", 1, 3),
                         feedEntry("q4", "stage", {"production"}, "Ready", 2, 4),
                         feedEntry("q5", "monitors", {"foh"}, "Level", 0, 75)});
    FeedPage page(model_, true);
    FeedListView& list = *page.feed->list();
    ASSERT_EQ(ids(list.rows()), (std::vector<std::string>{"q5", "q4", "q3", "q2", "q1"}));
    struct RowCase {
        const char* sender;
        QString targets;
        const char* time;
        Token bar;
    };
    // The targets are a list of names, each in an isolate of its own.
    const auto isolated = [](const char* name) { return isolatedText(QString::fromUtf8(name)); };
    const QString production = isolatedText(catalog("p.cards.production"));
    // Roles the show no longer has are said so, never shown by their ids.
    const std::string removed = catalog("p.devices.roleRemoved").toStdString();
    const std::vector<RowCase> expected{
        {"Monitors", isolated("FOH"), "13:15", Token::muted},
        {"Stage manager", production, "12:04", Token::danger},
        {removed.c_str(), isolated("Stage manager") + QStringLiteral(", ") + isolated(removed.c_str()),
         "12:03", Token::warn},
        {"FOH", QString(), "12:02", Token::muted},
        {"Production management", isolated("FOH") + QStringLiteral(", ") + production, "12:01",
         Token::danger},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = list.rows()[i];
        EXPECT_EQ(row.sender, QString::fromUtf8(expected[i].sender));
        EXPECT_EQ(row.targets, expected[i].targets);
        EXPECT_EQ(row.time, QLatin1String(expected[i].time));
        EXPECT_EQ(FeedListView::priorityTone(row.priority), expected[i].bar);
        EXPECT_EQ(pixel(list, list.barRect(static_cast<int>(i)).center()),
                  Theme::color(expected[i].bar, true));
        // The arrow stands before the targets even when there are none.
        EXPECT_FALSE(list.arrowRect(static_cast<int>(i)).isEmpty());
        EXPECT_NE(pixel(list, list.arrowRect(static_cast<int>(i)).center()), OV::surface(true));
    }

    {
        // Right to left the row is mirrored, its arrow too: it still points from the sender to the targets.
        FeedPage mirrored(model_, true, Qt::RightToLeft);
        FeedListView& rtl = *mirrored.feed->list();
        ASSERT_EQ(rtl.width(), list.width());
        EXPECT_EQ(rtl.barRect(0), QStyle::visualRect(Qt::RightToLeft, list.rect(), list.barRect(0)));
        EXPECT_EQ(rtl.arrowRect(0).size(), list.arrowRect(0).size());
        EXPECT_GT(rtl.arrowRect(0).left(), list.width() / 2);
        EXPECT_TRUE(inkLeansRight(list.grab(list.arrowRect(0)).toImage()));
        EXPECT_FALSE(inkLeansRight(rtl.grab(rtl.arrowRect(0)).toImage()));
    }
    {
        // A role renamed: the rows that name it repaint, the page does not, nothing is laid out again.
        Repaints repaints(&page.window);
        auto roles = showRoles();
        roles[3].name = "Monitor world";
        model_.setRoles(roles);
        FeedPage::settle();
        EXPECT_EQ(list.rows()[0].sender, QStringLiteral("Monitor world"));
        EXPECT_EQ(repaints.paints(&page.window), 0);
        EXPECT_EQ(repaints.paints(page.feed), 0);
        EXPECT_EQ(repaints.layoutRequests, 0);
        EXPECT_TRUE(list.rowRect(0).contains(repaints.painted(&list).boundingRect()));
    }
    {
        // A new entry while five are shown: the list repaints, nothing is laid out again.
        Repaints repaints(&page.window);
        auto feed = model_.quickFeed();
        feed.push_back(feedEntry("q6", "foh", {"stage"}, "Newest", 0, 90));
        model_.setQuickFeed(feed);
        FeedPage::settle();
        EXPECT_EQ(ids(list.rows()), (std::vector<std::string>{"q6", "q5", "q4", "q3", "q2"}));
        EXPECT_EQ(repaints.layoutRequests, 0);
        EXPECT_EQ(repaints.paints(&page.window), 0);
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// A device whose role was deleted, and what such a device sent: every list that names its role says in the
// panel's words that the role was removed, in each language; before any role is known, the id stands.
TEST_F(LiveFeedCards, ARoleTheShowNoLongerHasIsSaidSoWhereverADevicesRoleShows) {
    QtWarnings warnings;
    const std::string gone = "role-A57F754F";
    model_.setDeviceRows({{"d-old", "Old tablet", gone, true}, {"d-desk", "Desk", "foh", true}});
    model_.setTranscripts({transcript("t1", gone, "Still here")});
    model_.setQuickFeed({feedEntry("q1", gone, {"foh", gone}, "Anyone?", 1, 1)});
    struct Case {
        const char* name;
        AppLocale locale;
        std::vector<Role> roles;
        bool removed; // else the id shows
    };
    for (const Case& c :
         {Case{"English", AppLocale::en, showRoles(), true}, Case{"Hebrew", AppLocale::he, showRoles(), true},
          Case{"no roles known yet", AppLocale::en, {}, false}}) {
        SCOPED_TRACE(c.name);
        LocaleSwitch::shared().setCurrent(c.locale);
        model_.setRoles(c.roles);
        FeedPage page(model_, true, c.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        const QString shown = c.removed ? catalog("p.devices.roleRemoved") : QString::fromStdString(gone);
        const QString foh = c.removed ? QStringLiteral("FOH") : QStringLiteral("foh");
        EXPECT_EQ(page.devices->row("d-old")->roleLabel()->text(), shown);
        EXPECT_EQ(page.devices->row("d-desk")->roleLabel()->text(), foh);
        EXPECT_EQ(page.transcripts->list()->rows().front().sender, shown);
        const auto& entry = page.feed->list()->rows().front();
        EXPECT_EQ(entry.sender, shown);
        EXPECT_EQ(entry.targets, isolatedText(foh) + QStringLiteral(", ") + isolatedText(shown));
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// A screen reader chooses a count through its accessibility action, which sends no click: every feed card
// follows and the count is stored, as after a click; the count shown, turned off, stays chosen. In every card
// exactly the count shown reads checked.
TEST_F(LiveFeedCards, AScreenReadersToggleChoosesTheCountAsAClickDoes) {
    const struct {
        const char* name;
        int toggled;
    } cases[] = {{"another count", 8}, {"the count shown", QuickFeedCard::defaultShowCount}};
    model_.setQuickFeed(feedOf(12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().remove(QLatin1String(QuickFeedCard::showCountKey));
        FeedPage first(model_, true);
        FeedPage other(model_, true);
        toggleAccessibly(first.feed->countButton(c.toggled));
        EXPECT_EQ(QSettings().value(QLatin1String(QuickFeedCard::showCountKey)).toInt(), c.toggled);
        for (const FeedPage* page : {&first, &other}) {
            EXPECT_EQ(page->feed->showCount(), c.toggled);
            EXPECT_EQ(page->feed->list()->rows().size(), static_cast<std::size_t>(c.toggled));
            for (const int count : QuickFeedCard::countChoices)
                EXPECT_EQ(readsChecked(page->feed->countButton(count)), count == c.toggled) << count;
        }
    }
}

struct CountCase {
    const char* name;
    QVariant stored; // invalid: nothing stored
    int clicked;     // 0: no click
    std::size_t shown;
    int bold; // -1: no button bold
};

class LiveFeedCount : public LiveFeedCards, public ::testing::WithParamInterface<CountCase> {};

TEST_P(LiveFeedCount, TheStoredCountChoosesTheEntriesShownInEveryCard) {
    const CountCase& c = GetParam();
    // The settings are the test process's own, never the user's.
    ASSERT_TRUE(QSettings().fileName().startsWith(processHome().path()))
        << QSettings().fileName().toStdString();
    if (c.stored.isValid()) QSettings().setValue(QLatin1String(QuickFeedCard::showCountKey), c.stored);
    model_.setQuickFeed(feedOf(12));
    if (c.clicked) {
        // Chosen in one card, which is then closed, as the program is.
        FeedPage first(model_, true);
        FeedPage other(model_, true);
        click(first.feed->countButton(c.clicked));
        EXPECT_EQ(other.feed->showCount(), c.clicked) << "every feed card follows the choice";
        EXPECT_EQ(QSettings().value(QLatin1String(QuickFeedCard::showCountKey)).toInt(), c.clicked);
    }
    FeedPage page(model_, false);
    EXPECT_EQ(page.feed->list()->rows().size(), c.shown);
    if (!page.feed->list()->rows().empty()) {
        EXPECT_EQ(page.feed->list()->rows().front().id, "q12");
    }
    EXPECT_TRUE(page.feed->countRow()->isVisible());
    for (const int count : QuickFeedCard::countChoices) {
        auto* button = page.feed->countButton(count);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isSelected(), count == c.bold) << count;
        EXPECT_EQ(button->font().bold(), count == c.bold) << count;
        EXPECT_GE(button->width(), 24);
        EXPECT_GE(button->height(), 24);
        EXPECT_EQ(button->accessibleName(),
                  catalog("p.cards.showCount") + QLatin1Char(' ') + QString::number(count));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveFeedCount,
                         ::testing::Values(CountCase{"nothingStored", QVariant(), 0, 5, 5},
                                           CountCase{"chooseEight", QVariant(), 8, 8, 8},
                                           CountCase{"chooseThreeOverTwenty", QVariant(20), 3, 3, 3},
                                           CountCase{"chooseTheShownFive", QVariant(5), 5, 5, 5},
                                           CountCase{"storedFifteen", QVariant(15), 0, 12, 15},
                                           CountCase{"storedTwentyShowsAll", QVariant(20), 0, 12, -1},
                                           CountCase{"storedZero", QVariant(0), 0, 0, -1},
                                           CountCase{"storedNegative", QVariant(-2), 0, 5, 5},
                                           CountCase{"storedText", QVariant(QStringLiteral("many")), 0, 5,
                                                     5}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pictures --------------------------------------------------------------------------------------------

class LiveFeedPictures : public LiveFeedCards, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LiveFeedPictures, ShowTheThreeCardsFilled) {
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    model_.setRoles(showRoles());
    // The last device's role was deleted from the show: its row says so.
    model_.setDeviceRows({{"d-1", "iPad FOH", "foh", true},
                          {"d-2", "Deck tablet", "stage", false},
                          {"d-3", "Wings tablet", "role-A57F754F", true}});
    model_.setTranscripts({transcript("t1", "foh", "Mic 4 is dropping out, swapping the pack now"),
                           transcript("t2", "stage", "Places please, five minutes to curtain")});
    model_.setQuickFeed({feedEntry("q1", "foh", {"production"}, "Need you", 1, 1),
                         feedEntry("q2", "production", {"foh", "stage"}, "Stand by", 2, 2),
                         feedEntry("q3", "monitors", {"foh"}, "Ready for soundcheck", 0, 3)});
    FeedPage page(model_, GetParam().dark, GetParam().direction);
    FeedListView& list = *page.feed->list();
    // Mirrored in a right-to-left page: the bar on the right edge.
    const QRect bar = list.barRect(0);
    if (GetParam().direction == Qt::RightToLeft)
        EXPECT_EQ(bar.right(), list.width() - 1);
    else
        EXPECT_EQ(bar.left(), 0);
    for (auto* button : page.window.findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    for (auto* label : page.window.findChildren<OVLabel*>())
        if (label->isVisible() && label->maximumLines() == 0 && !label->wordWrap()) {
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
        }
    EXPECT_FALSE(picture(page.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("live-feed-cards-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pictures, LiveFeedPictures,
                         ::testing::Values(LanguageCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                                           LanguageCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                                           LanguageCase{"fr_dark", AppLocale::fr, true, Qt::LeftToRight},
                                           LanguageCase{"de_light", AppLocale::de, false, Qt::LeftToRight},
                                           LanguageCase{"ru_dark", AppLocale::ru, true, Qt::LeftToRight},
                                           LanguageCase{"es_light", AppLocale::es, false, Qt::LeftToRight}),
                         languageCaseName);

} // namespace
} // namespace ov::test
