// The live page over a real model: engine, store, control server and the station's own link on free ports
// on 127.0.0.1, under a QApplication on the offscreen platform. The banners follow the model's start-up
// failure and the talks crew devices make; the columns keep their widths; the station's link comes back
// from its talk bar; the page's once-a-second faces lay nothing out again.

#include "LiveTestSupport.hpp"
#include "QtWarnings.hpp"
#include "ShellTestSupport.hpp"

#include "OrvantaMac/CrewDevice.hpp"
#include "OrvantaMac/Live/AnnounceCard.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/RolesGrid.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Live/SpeakerBanner.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TimerCard.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ov::test {
namespace {

// A window with a theme holding only the page as the shell builds it, and a stand-in for the header row that
// is built elsewhere.
struct LiveWindow {
    static constexpr int headerHeight = 40;

    LiveWindow(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight,
               QSize size = {1280, 900})
        : theme(new Theme(&window, dark)) {
        window.setLayoutDirection(direction);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = makeLivePage(model, &window);
        layout->addWidget(page);
        header = new QWidget;
        header->setObjectName(QStringLiteral("headerStandIn"));
        header->setFixedHeight(headerHeight);
        page->place(LiveView::Slot::header, header);
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
        settle();
    }
    // Lets the layouts follow the sizes they learnt from the first pass (heights for widths).
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QRect inPage(QWidget* widget) const { return QRect(widget->mapTo(page, QPoint()), widget->size()); }

    QWidget window;
    Theme* theme;
    LiveView* page = nullptr;
    QWidget* header = nullptr;
};

// A colour drawn at `alpha` over `under`.
QColor over(QColor colour, double alpha, QColor under) {
    const auto mix = [alpha](int top, int bottom) {
        return int(std::lround(top * alpha + bottom * (1 - alpha)));
    };
    return QColor(mix(colour.red(), under.red()), mix(colour.green(), under.green()),
                  mix(colour.blue(), under.blue()));
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

::testing::AssertionResult colourNear(QColor seen, QColor wanted) {
    if (near(seen, wanted)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "seen " << seen.name().toStdString() << ", wanted " << wanted.name().toStdString();
}

// ---- Banners on their own ------------------------------------------------------------------------------

TEST(LiveErrorBanner, ShowsTheTextLiterallyAndWrapsItToTheWidth) {
    QWidget window;
    new Theme(&window, true);
    auto* banner = new live::ErrorBanner(&window);
    struct Case {
        const char* name;
        QString text;
    };
    const QString word = QStringLiteral("Unterbrechungsfreiestromversorgungsüberwachung");
    const Case cases[] = {
        {"markup stays text", QStringLiteral("<b>port</b> &amp; 47800 in use")},
        {"a line break is kept", QStringLiteral("The server did not start.\nThe port is in use.")},
        {"one word wider than the banner", word + word + word},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        banner->setText(c.text);
        EXPECT_EQ(banner->text(), c.text);
        EXPECT_EQ(banner->accessibleName(), c.text);
        // Narrower takes more lines, never fewer; the narrowest still shows the whole text.
        const int wide = banner->heightForWidth(1000);
        const int narrow = banner->heightForWidth(200);
        EXPECT_GE(wide, 2 * live::ErrorBanner::padding + live::ErrorBanner::symbolSize);
        EXPECT_GT(narrow, wide);
    }
    // A text close to a mebibyte is bounded before it is laid out.
    banner->setText(QString(1 << 20, QLatin1Char('x')));
    EXPECT_LE(banner->text().size(), 2001);
}

TEST(LiveSpeakerBanner, SharesItsRowBetweenTheNameAndTheTargets) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model{BootOptions{}};
    QWidget window;
    new Theme(&window, true);
    auto* banner = new live::SpeakerBanner(model, &window);
    banner->setFixedWidth(600);
    const std::string longName(300, 'N');
    struct Case {
        const char* name;
        std::string speaker;
        std::vector<std::string> targets;
        // What the row must show of each: all of it, or at least this share of the room they share.
        bool wholeName;
        bool wholeTargets;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    const Case cases[] = {
        {"nobody listens: the arrow still stands before nothing", "FOH", {}, true, true},
        {"short names", "FOH", {"Monitors", "Stage"}, true, true},
        {"a long name gives way to short targets", longName, {"Monitors"}, false, true},
        {"long targets give way to a short name", "FOH", {longName}, true, false},
        {"both long share the room", longName, {longName + "x"}, false, false},
        {"markup is text", "<b>FOH</b>", {"<i>Stage</i>"}, true, true},
        {"a right-to-left page keeps a name in its own direction",
         "FOH (L)",
         {"Stage (R)"},
         true,
         true,
         Qt::RightToLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Role> roles{{"from", c.speaker, "#3B82F6", std::nullopt, std::nullopt}};
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            ids.push_back("to" + std::to_string(i));
            roles.push_back({ids.back(), c.targets[i], "#22C55E", std::nullopt, std::nullopt});
        }
        model.setRoles(roles);
        banner->setLayoutDirection(c.direction);
        model.setActiveSpeakers({{"s1", SpeakerActivePayload{"s1", "from", ids, true}}});
        ASSERT_TRUE(banner->shown());
        // The parts as a left-to-right page places them.
        auto parts = banner->parts();
        for (QRect* part : {&parts.dot, &parts.name, &parts.arrow, &parts.targets, &parts.status})
            *part = QStyle::visualRect(c.direction, banner->rect(), *part);
        const QString name = QString::fromStdString(c.speaker);
        const QString targets = QString::fromStdString(banner->shown()->targets);
        EXPECT_EQ(banner->accessibleName().left(name.size()), name);
        EXPECT_FALSE(parts.arrow.isEmpty());
        EXPECT_LT(parts.arrow.right(), parts.status.left());
        const int nameWanted = QFontMetrics(OV::headline()).horizontalAdvance(name);
        const int targetsWanted = QFontMetrics(OV::body()).horizontalAdvance(targets);
        EXPECT_EQ(parts.name.width() >= nameWanted, c.wholeName) << parts.name.width();
        EXPECT_EQ(parts.targets.width() >= targetsWanted, c.wholeTargets) << parts.targets.width();
        // Nothing runs into "Transmitting".
        EXPECT_LE(parts.targets.right() + live::SpeakerBanner::spacing, parts.status.left());
        if (!c.wholeName && !c.wholeTargets) {
            EXPECT_LE(std::abs(parts.name.width() - parts.targets.width()), 1);
        }
        if (c.direction == Qt::RightToLeft) {
            // The name reads as written, brackets and all, at the leading (right) end of its room: the
            // picture matches the name drawn left to right there, not the page's reordering of it.
            const QRect box = QStyle::visualRect(c.direction, banner->rect(), parts.name);
            const QImage seen = banner->grab(box).toImage().convertToFormat(QImage::Format_RGB32);
            const auto drawn = [&](int force) {
                QImage image(box.size(), QImage::Format_RGB32);
                image.fill(seen.pixelColor(0, 0));
                QPainter p(&image);
                p.setRenderHint(QPainter::Antialiasing);
                p.setFont(OV::headline());
                p.setPen(OV::text(true));
                p.drawText(image.rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | force,
                           name);
                return image;
            };
            const auto differing = [&](const QImage& wanted) {
                int count = 0;
                for (int y = 0; y < seen.height(); ++y)
                    for (int x = 0; x < seen.width(); ++x)
                        count += !near(seen.pixelColor(x, y), wanted.pixelColor(x, y));
                return count;
            };
            const int asWritten = differing(drawn(Qt::TextForceLeftToRight));
            const int reordered = differing(drawn(Qt::TextForceRightToLeft));
            EXPECT_LT(asWritten * 4, reordered) << asWritten << " pixels differ from the name as written";
        }
    }
    banner->setLayoutDirection(Qt::LeftToRight);
    // The talk ends: the row goes back to nobody.
    model.setActiveSpeakers({});
    EXPECT_FALSE(banner->shown());
    EXPECT_TRUE(banner->parts().name.isNull());
}

// ---- Over a real engine --------------------------------------------------------------------------------

class LiveViewEngine : public JoinedStation {
protected:
    // Ends the station's link from the engine with `code`. The link reports itself connected before the
    // engine has its join, and the engine ends only joined devices: asked again until the link ends.
    bool endStationLink(CloseCode code) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            auto ended = std::make_shared<std::atomic<bool>>(false);
            model_->engine()->disconnectAllDevices(code, [ended] { *ended = true; });
            if (!QTest::qWaitFor([&] { return ended->load(); }, kWaitMs)) return false;
            if (QTest::qWaitFor([&] { return model_->stationState() == ControlLinkState::terminal(code); },
                                2000))
                return true;
        }
        return false;
    }

    std::string roleName(const std::string& id) const {
        for (const Role& role : model_->roles())
            if (role.id == id) return role.name;
        return id;
    }
};

TEST_F(LiveViewEngine, AStartupFailureShowsInTheModelsWordsAboveTheSpeakerBanner) {
    QtWarnings warnings;
    const int held = takeControlPort(options_);
    AppModel& model = makeModel();
    model.boot([] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.startupError().has_value(); }, kWaitMs));
    LiveWindow w(model, true);
    live::ErrorBanner* banner = w.page->errorBanner();
    ASSERT_TRUE(banner->isVisible());
    // The catalog's sentence alone on its first line; the listener's own words under it, isolated, so that
    // they are never read as part of the sentence.
    EXPECT_EQ(*model.startupError(), L10n::t("p.boot.serverFailed"));
    ASSERT_FALSE(model.startupErrorDetail().empty());
    const QStringList lines = banner->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << banner->text().toStdString();
    EXPECT_EQ(lines[0], catalog("p.boot.serverFailed"));
    EXPECT_TRUE(lines[1].startsWith(QChar(0x2068)) && lines[1].endsWith(QChar(0x2069)))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QString::fromStdString(model.startupErrorDetail()).trimmed().left(20)))
        << lines[1].toStdString();
    // Two lines tall, not one.
    EXPECT_GE(banner->heightForWidth(banner->width()),
              2 * live::ErrorBanner::padding + 2 * QFontMetrics(OV::body()).lineSpacing());
    // Header, failure, speaker banner, 16 apart; the rest of the page is drawn as usual.
    EXPECT_EQ(w.inPage(banner).top(), w.inPage(w.header).bottom() + 1 + LiveView::spacing);
    EXPECT_EQ(w.inPage(w.page->speakerBanner()).top(), w.inPage(banner).bottom() + 1 + LiveView::spacing);
    EXPECT_GE(banner->height(), banner->heightForWidth(banner->width()));
    EXPECT_TRUE(w.page->talkBar()->isVisible());
    EXPECT_TRUE(w.page->rolesCard()->isVisible());
    const QImage image = banner->grab().toImage();
    EXPECT_TRUE(colourNear(image.pixelColor(4, banner->height() / 2), OV::dangerStrong()));
    // Heard as an alert, in the model's words; the speaker banner as a line of text.
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(banner);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), banner->text());
    QAccessibleInterface* speaker = QAccessible::queryAccessibleInterface(w.page->speakerBanner());
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->role(), QAccessible::StaticText);
    EXPECT_EQ(speaker->text(QAccessible::Name), catalog("p.live.noActiveBroadcast"));
    EXPECT_FALSE(
        picture(w.window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("live-page-startup-failure"))
            .isEmpty());
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
    ::close(held);
}

TEST_F(LiveViewEngine, TheSpeakerBannerFollowsACrewTalkFromStartToStop) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    LiveWindow w(model, true);
    live::SpeakerBanner* banner = w.page->speakerBanner();
    // No failure: no banner for it, and the speaker banner comes right after the header.
    EXPECT_FALSE(w.page->errorBanner()->isVisible());
    EXPECT_EQ(w.inPage(banner).top(), w.inPage(w.header).bottom() + 1 + LiveView::spacing);

    const auto idleLooks = [&] {
        EXPECT_FALSE(banner->shown());
        EXPECT_EQ(banner->accessibleName(), catalog("p.live.noActiveBroadcast"));
        const QImage image = banner->grab().toImage();
        // The raised fill reaches the edge: no border.
        EXPECT_TRUE(colourNear(image.pixelColor(0, banner->height() / 2), OV::raised(true)));
        EXPECT_TRUE(colourNear(image.pixelColor(4, banner->height() / 2), OV::raised(true)));
    };
    idleLooks();
    const int height = banner->height();

    auto foh = device("foh");
    auto monitors = device("monitors");
    // The joins have reached the page (the roles card's title counts them) before the talk is watched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.connectedCount() == 3; }, kWaitMs));
    // The model's periodic pull of the devices lists them too, and the devices card grows a row for each:
    // that happens before the count starts, not inside it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int joined = 0;
            for (const auto& row : model.deviceRows())
                joined += row.connected && (row.roleId == "foh" || row.roleId == "monitors");
            return joined == 2;
        },
        kWaitMs));
    QCoreApplication::processEvents();
    LiveWindow::settle();
    LayoutRequests requests(w.page);
    foh->send(ClientMessage{PttStartPayload{std::string("b-foh-monitors"), std::nullopt, std::nullopt}});
    ASSERT_TRUE(foh->next(ServerMessage::Case::pttGranted));
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->shown().has_value(); }, kWaitMs));
    EXPECT_EQ(banner->shown()->roleName, roleName("foh"));
    EXPECT_EQ(banner->shown()->targets, L10n::isolated(roleName("monitors")));
    EXPECT_EQ(banner->accessibleName(), QStringLiteral("%1, %2, %3")
                                            .arg(QString::fromStdString(roleName("foh")),
                                                 QString::fromStdString(L10n::isolated(roleName("monitors"))),
                                                 catalog("p.live.transmitting")));
    {
        const QImage image = banner->grab().toImage();
        const QColor bg = OV::bg(true);
        EXPECT_TRUE(colourNear(image.pixelColor(4, banner->height() / 2), over(OV::speaking(), 0.12, bg)));
        EXPECT_TRUE(colourNear(image.pixelColor(0, banner->height() / 2),
                               over(OV::speaking(), 0.4, over(OV::speaking(), 0.12, bg))));
    }
    // Dot, name, arrow, targets, then "Transmitting" at the far end; mirrored right to left.
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        banner->setLayoutDirection(direction);
        const auto parts = banner->parts();
        const auto along = [&](const QRect& r) {
            return direction == Qt::LeftToRight ? r.left() : banner->width() - 1 - r.right();
        };
        EXPECT_EQ(along(parts.dot), live::SpeakerBanner::hPadding);
        EXPECT_LT(along(parts.dot), along(parts.name));
        EXPECT_LT(along(parts.name), along(parts.arrow));
        EXPECT_LT(along(parts.arrow), along(parts.targets));
        EXPECT_LT(along(parts.targets), along(parts.status));
        EXPECT_EQ(along(parts.status) + parts.status.width(),
                  banner->width() - live::SpeakerBanner::hPadding);
        EXPECT_GE(parts.name.width(),
                  QFontMetrics(OV::headline()).horizontalAdvance(QString::fromStdString(roleName("foh"))));
    }
    banner->setLayoutDirection(Qt::LeftToRight);

    const std::string session = model.activeSpeakers().begin()->first;
    foh->send(ClientMessage{PttStopPayload{session}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->shown().has_value(); }, kWaitMs));
    idleLooks();
    // A talk starting and ending repaints; it lays nothing out again.
    EXPECT_EQ(banner->height(), height);
    EXPECT_EQ(requests.count, 0);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(LiveViewEngine, ComingOnScreenAsksForTheShowOnce) {
    AppModel& model = bootJoined();
    QWidget window;
    new Theme(&window, true);
    auto* layout = new QVBoxLayout(&window);
    auto* page = new LiveView(model, &window);
    layout->addWidget(page);
    window.resize(1280, 900);
    // Built, not yet on screen: nothing asked. (The model's own pulls run only from its event loop, and
    // none turns between the waits and the checks below.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.pullInFlight(); }, kWaitMs));
    EXPECT_FALSE(model.pullInFlight());
    window.show();
    EXPECT_TRUE(model.pullInFlight()) << "putting the page on screen pulls the show";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.pullInFlight(); }, kWaitMs));
    window.hide();
    window.show();
    EXPECT_FALSE(model.pullInFlight()) << "the page asks only the first time it comes on screen";
}

TEST_F(LiveViewEngine, TheRightColumnKeepsItsWidthAndTheLeftOneTakesTheRest) {
    AppModel& model = bootJoined();
    MainWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr) << "the live section shows the live page";
    for (const int width : {MainView::minimumContent.width(), 1600}) {
        SCOPED_TRACE(width);
        window.resize(width, 900);
        LiveWindow::settle();
        EXPECT_EQ(page->rightColumn()->width(), LiveView::rightColumnWidth);
        const int inner = page->width() - 2 * LiveView::padding;
        EXPECT_EQ(page->leftColumn()->width(), inner - LiveView::spacing - LiveView::rightColumnWidth);
        // Nothing scrolls sideways, and no scroll bar takes room.
        EXPECT_EQ(page->scrollArea()->widget()->width(), page->scrollArea()->viewport()->width());
        EXPECT_EQ(page->scrollArea()->viewport()->width(), inner);
        EXPECT_FALSE(page->scrollArea()->verticalScrollBar()->isVisible());
        // The talk bar stays outside the scrolling area, at the foot of the page.
        EXPECT_FALSE(page->scrollArea()->isAncestorOf(page->talkBar()));
        EXPECT_EQ(page->talkBar()->geometry().bottom(), page->height() - 1 - LiveView::padding);
    }
    // The cards in their order, top to bottom.
    const auto below = [](QWidget* upper, QWidget* lower) {
        return lower->y() == upper->y() + upper->height() + LiveView::spacing;
    };
    EXPECT_TRUE(below(page->serverCard(), page->rolesCard()));
    EXPECT_TRUE(below(page->cueCard(), page->announceCard()));
    EXPECT_TRUE(below(page->announceCard(), page->timerCard()));
    EXPECT_EQ(page->serverCard()->title(), catalog("p.live.serverCard"));
}

TEST_F(LiveViewEngine, APlacedPartTakesItsSlotAndWhatItHeldGoes) {
    AppModel& model = bootJoined();
    LiveWindow w(model, false);
    struct Case {
        LiveView::Slot slot;
        QWidget* before; // the part it must follow
        QWidget* after;  // the part it must precede
    };
    // The parts built with the page hold their slots from the start, and the shell's setlist card its own.
    for (LiveView::Slot built :
         {LiveView::Slot::header, LiveView::Slot::consoleBuses, LiveView::Slot::quickFeed,
          LiveView::Slot::devices, LiveView::Slot::setlist, LiveView::Slot::transcripts})
        EXPECT_FALSE(w.page->isPlaceholder(built)) << int(built);
    EXPECT_NE(qobject_cast<SetlistCard*>(w.page->slotWidget(LiveView::Slot::setlist)), nullptr);
    {
        // The page alone leaves the setlist's slot empty.
        LiveView bare(model);
        EXPECT_TRUE(bare.isPlaceholder(LiveView::Slot::setlist));
        EXPECT_TRUE(bare.slotWidget(LiveView::Slot::setlist)->isHidden());
        EXPECT_EQ(bare.findChild<SetlistCard*>(), nullptr);
    }
    const Case cases[] = {
        {LiveView::Slot::setlist, nullptr, w.page->cueCard()},
    };
    for (const Case& c : cases) {
        QPointer<QWidget> old = w.page->slotWidget(c.slot);
        auto* part = new QWidget;
        part->setFixedHeight(50);
        w.page->place(c.slot, part);
        LiveWindow::settle();
        EXPECT_FALSE(w.page->isPlaceholder(c.slot));
        EXPECT_EQ(w.page->slotWidget(c.slot), part);
        EXPECT_TRUE(part->isVisible());
        if (c.before) {
            EXPECT_EQ(part->y(), c.before->y() + c.before->height() + LiveView::spacing);
        }
        if (c.after) {
            EXPECT_EQ(c.after->y(), part->y() + part->height() + LiveView::spacing);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull());
    }
    // A part built with the page goes with its slot: the page no longer hands it out once it is deleted.
    QPointer<QWidget> server = w.page->serverCard();
    ASSERT_FALSE(server.isNull());
    auto* replacement = new QWidget;
    w.page->place(LiveView::Slot::serverCard, replacement);
    EXPECT_EQ(w.page->serverCard(), nullptr);
    EXPECT_EQ(w.page->slotWidget(LiveView::Slot::serverCard), replacement);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(server.isNull());
}

TEST(LiveViewSetlist, TheShellsSetlistCardIsReadAndTabbedToBetweenTheLeftColumnAndTheCueCard) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model{BootOptions{}};
    ShowConfig show;
    show.id = "show";
    show.name = "Show";
    show.setlist.emplace();
    for (const char* id : {"s1", "s2", "s3"})
        show.setlist->push_back(
            SetlistItem{id, std::string("Song ") + id, 180.0, std::nullopt, std::nullopt, std::nullopt});
    model.setShow(std::move(show));
    LiveWindow w(model, true);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* card = qobject_cast<SetlistCard*>(w.page->slotWidget(LiveView::Slot::setlist));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(w.page->cueCard()->y(), card->y() + card->height() + LiveView::spacing);
    // A screen reader meets it first in the right column, as it is drawn.
    QAccessibleInterface* column = QAccessible::queryAccessibleInterface(w.page->rightColumn());
    ASSERT_NE(column, nullptr);
    ASSERT_GT(column->childCount(), 0);
    EXPECT_EQ(column->child(0)->object(), card);

    // Tab goes through the parts of the page in reading order: the card's controls after the left column's
    // and before the cue card's, not after the talk bar's.
    const std::vector<std::pair<const char*, QWidget*>> parts = {
        {"left column", w.page->leftColumn()},
        {"setlist", card},
        {"cues", w.page->cueCard()},
        {"announcement", w.page->announceCard()},
        {"timer", w.page->timerCard()},
        {"transcripts", w.page->slotWidget(LiveView::Slot::transcripts)},
        {"talk bar", w.page->talkBar()}};
    std::vector<std::size_t> walk;
    std::string names;
    for (QWidget* next = w.window.nextInFocusChain(); next && next != &w.window;
         next = next->nextInFocusChain()) {
        if (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled()) continue;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i].second->isAncestorOf(next)) {
                walk.push_back(i);
                names += std::string(parts[i].first) + ": " + next->objectName().toStdString() + "\n";
            }
    }
    EXPECT_NE(std::find(walk.begin(), walk.end(), std::size_t(1)), walk.end()) << names;
    EXPECT_TRUE(std::is_sorted(walk.begin(), walk.end())) << names;
}

TEST_F(LiveViewEngine, TheTalkBarOffersAReconnectOnceTheLinkStoppedForGood) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    LiveWindow w(model, true);
    QAbstractButton* reconnect = w.page->talkBar()->reconnectButton();
    ASSERT_NE(reconnect, nullptr);
    EXPECT_FALSE(reconnect->isVisible());
    for (const CloseCode code : {CloseCode::pairingRejected, CloseCode::roleTaken}) {
        SCOPED_TRACE(int(rawValue(code)));
        ASSERT_TRUE(endStationLink(code));
        ASSERT_TRUE(reconnect->isVisible());
        EXPECT_EQ(reconnect->accessibleName(), catalog("p.live.reconnect"));
        EXPECT_EQ(w.page->talkBar()->stateLabel()->text(), catalog("p.live.connectionClosed"));
        EXPECT_FALSE(static_cast<live::LiveButton*>(reconnect)->isElided());
        if (code == CloseCode::pairingRejected) {
            LiveWindow::settle();
            // "Reconnect" starts where the state line above it does.
            TalkBar* bar = w.page->talkBar();
            const QImage image = bar->grab().toImage();
            const auto firstInk = [&](QWidget* part) {
                const QRect box(part->mapTo(bar, QPoint()), part->size());
                for (int x = box.left(); x <= box.right(); ++x)
                    for (int y = box.top(); y <= box.bottom(); ++y)
                        if (!near(image.pixelColor(x, y), OV::surface(true))) return x;
                return -1;
            };
            const int stateInk = firstInk(bar->stateLabel());
            ASSERT_GE(stateInk, 0);
            EXPECT_LE(std::abs(firstInk(reconnect) - stateInk), 2) << stateInk;
            EXPECT_FALSE(picture(*w.page->talkBar(), QStringLiteral(OV_PICTURE_DIR),
                                 QStringLiteral("live-talk-bar-reconnect"))
                             .isEmpty());
        }
        QTest::mouseClick(reconnect, Qt::LeftButton, {}, reconnect->rect().center());
        // Connected, and joined again: only then is the station the production role's device.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return model.stationState() == ControlLinkState::connected() &&
                       model.stationSeat() == AppModel::StationSeat::joined;
            },
            kWaitMs));
        EXPECT_FALSE(reconnect->isVisible());
        EXPECT_EQ(w.page->talkBar()->stateLabel()->text(), catalog("p.live.stationConnected"));
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST(LiveReconnect, FitsTheStateLineInEveryLanguage) {
    AppModel model{BootOptions{}};
    TalkBar bar(model);
    OVLabel* state = bar.stateLabel();
    for (const AppLocale locale : AppLocale::allCases) {
        LocaleSwitch::shared().setCurrent(locale);
        // Under the link's state, as wide as the meter above it: each button the line may offer.
        for (const char* key : {"p.live.reconnect", "p.live.requestRole", "p.live.takeOverRole"}) {
            SCOPED_TRACE(L10n::t(key));
            live::LiveButton button(catalog(key), live::LiveButton::Look::borderless);
            EXPECT_LE(button.sizeHint().width(), TalkBar::sideWidth);
        }
        // Every state the line shows, whole, in the room beside the talk button.
        const QString states[] = {
            catalog("p.live.stationConnected"),
            catalog("p.live.connectionClosed"),
            catalog("p.live.notConnected"),
            catalog("p.live.connecting"),
            QString::fromStdString(L10n::t("p.live.reconnecting", {{"n", "10"}})),
            QString::fromStdString(L10n::t("p.live.transmittingToN", {{"n", "255"}})),
            catalog("p.live.waitingForRole"),
        };
        for (const QString& line : states) {
            SCOPED_TRACE(line.toStdString());
            state->setText(line);
            state->resize(TalkBar::sideWidth, state->heightForWidth(TalkBar::sideWidth));
            EXPECT_FALSE(state->isElided());
        }
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(LiveViewEngine, TheOnceASecondFacesLayNothingOutAgain) {
    options_.engineTiming->handoverAskTimeoutSec = 60;
    AppModel& model = bootJoined();
    MainWindow window(model);
    window.resize(1280, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    // The show timer's face counts down on the page...
    live::TimerCard* timer = page->timerCard();
    timer->minutesStepper()->setValue(10);
    QTest::mouseClick(timer->startButton(), Qt::LeftButton, {}, timer->startButton()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->cancelButton() && timer->cancelButton()->isVisible(); },
                                kWaitMs));
    // ...while a tablet's ask for the production role counts down over it.
    auto tablet = std::make_unique<CrewDevice>(model.controlPort(), *model.serverPin(),
                                               [] { QCoreApplication::processEvents(); });
    tablet->hello();
    tablet->send(ClientMessage{
        JoinPayload{model.pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
    ASSERT_TRUE(tablet->next(ServerMessage::Case::error)) << "the join was not refused";
    tablet->send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    auto* ask = window.findChild<HandoverDialog*>();
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ask->isVisible(); }, kWaitMs));
    QTest::qWait(0);
    LiveWindow::settle();

    std::vector<QString> faces;
    std::vector<QString> countdowns;
    {
        LayoutRequests requests(window.view());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QString face = timer->cancelButton()->label();
                if (faces.empty() || faces.back() != face) faces.push_back(face);
                const QString left = ask->countdownLabel()->text();
                if (countdowns.empty() || countdowns.back() != left) countdowns.push_back(left);
                return faces.size() > 3 && countdowns.size() > 3;
            },
            kWaitMs));
        EXPECT_EQ(requests.count, 0) << "over " << faces.size() - 1 << " ticks";
    }
    model.answerHandover(false);
    model.cancelTimer();
}

TEST_F(LiveViewEngine, AClickOutsideATextFieldEndsTypingSoSpaceTalksAgain) {
    AppModel& model = bootJoined();
    LiveWindow w(model, true);
    w.window.activateWindow();
    QApplication::setActiveWindow(&w.window);
    ASSERT_NE(TalkBar::spaceMonitor(), nullptr);
    model.setTalkTargets({"foh"});
    QLineEdit* field = w.page->announceCard()->field();
    QWidget* columns = w.page->scrollArea()->widget();
    struct Case {
        const char* name;
        QWidget* on;
        QPoint at;
    };
    const Case cases[] = {
        // Between the two columns, on the scrolling area's own background.
        {"the gap between the columns", columns,
         QPoint(w.page->leftColumn()->geometry().right() + LiveView::spacing / 2, 40)},
        {"the page's margin", w.page, QPoint(LiveView::padding / 2, w.page->height() / 2)},
        // A card refuses the focus; its page takes it.
        {"a card's title", w.page->timerCard(), QPoint(w.page->timerCard()->width() / 2, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Doors"));
        ASSERT_TRUE(field->hasFocus());
        QTest::mouseClick(c.on, Qt::LeftButton, {}, c.at);
        EXPECT_FALSE(field->hasFocus());
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.page;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(target, &press);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.talkPressed(); }, kWaitMs)) << "Space did not talk";
        EXPECT_EQ(field->text(), QStringLiteral("Doors"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : w.page, &release);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.talkPressed() && !model.talking(); }, kWaitMs));
    }
}

TEST_F(LiveViewEngine, TheRolesGridShowsEveryTileAndThePageScrollsInstead) {
    AppModel& model = bootJoined();
    applyLargeShow(model, kWaitMs);
    LiveWindow w(model, true);
    RolesGrid& grid = w.page->rolesCard()->grid();
    ASSERT_EQ(grid.model()->rowCount(), 256);
    LiveWindow::settle();
    // The grid is as tall as its rows: its last tile lies inside it and it has nothing to scroll.
    EXPECT_EQ(grid.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(grid.height(), grid.heightForWidth(grid.width()));
    const QRect last = grid.visualRect(grid.model()->index(255, 0));
    EXPECT_LE(last.bottom(), grid.viewport()->height());
    EXPECT_GT(last.bottom(), w.page->scrollArea()->viewport()->height());
    // The wheel over the grid is left to the widgets beneath it (the application hands an ignored turn of
    // the wheel on to the parents), and the page scrolls with it.
    QScrollBar* page = w.page->scrollArea()->verticalScrollBar();
    ASSERT_GT(page->maximum(), 0);
    EXPECT_EQ(page->value(), 0);
    const auto turn = [](QWidget* over) {
        const QPoint at = over->rect().center();
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(turn(grid.viewport())) << "the grid kept the wheel from the page";
    EXPECT_TRUE(turn(w.page->scrollArea()->viewport()));
    EXPECT_GT(page->value(), 0);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
}

TEST_F(LiveViewEngine, AShortPageShowsTheRolesCardAboveTheFold) {
    AppModel& model = bootJoined();
    applyLargeShow(model, kWaitMs);
    MainWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    struct Case {
        QSize size;
        int chipRows;
    };
    for (const Case& c : {Case{MainView::minimumContent, 1}, Case{QSize(1280, 1000), 2}}) {
        SCOPED_TRACE(c.size.height());
        window.resize(c.size);
        LiveWindow::settle();
        EXPECT_EQ(page->talkBar()->chipRows(), c.chipRows) << page->height();
        // The roles card's title is on screen without scrolling.
        QWidget* viewport = page->scrollArea()->viewport();
        OVLabel* title = page->rolesCard()->titleLabel();
        const QRect titleRect(title->mapTo(viewport, QPoint()), title->size());
        EXPECT_TRUE(viewport->rect().contains(titleRect))
            << titleRect.y() << "+" << titleRect.height() << " in " << viewport->height();
    }
}

TEST_F(LiveViewEngine, PicturesOfALargeShowWithATalkRunning) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    applyLargeShow(model, kWaitMs);
    auto talker = device("crew-007");
    talker->send(ClientMessage{
        PttStartPayload{std::nullopt, std::vector<std::string>{"crew-009", "production"}, std::nullopt}});
    ASSERT_TRUE(talker->next(ServerMessage::Case::pttGranted));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.activeSpeakers().empty(); }, kWaitMs));

    struct Case {
        const char* name;
        AppLocale locale;
        bool dark;
        Qt::LayoutDirection direction;
    };
    for (const Case& c : {Case{"live-page-en-dark", AppLocale::en, true, Qt::LeftToRight},
                          Case{"live-page-he-light", AppLocale::he, false, Qt::RightToLeft}}) {
        SCOPED_TRACE(c.name);
        LocaleSwitch::shared().setCurrent(c.locale);
        LiveWindow w(model, c.dark, c.direction);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.page->speakerBanner()->shown().has_value(); }, kWaitMs));
        EXPECT_EQ(w.page->speakerBanner()->shown()->roleName, "Crew 7");
        EXPECT_EQ(w.page->rolesCard()->grid().model()->rowCount(), 256);
        EXPECT_EQ(w.page->scrollArea()->verticalScrollBar()->value(), 0);
        // The right column is on the trailing side of the reading direction.
        const bool rightOnRight = w.page->rightColumn()->x() > w.page->leftColumn()->x();
        EXPECT_EQ(rightOnRight, c.direction == Qt::LeftToRight);
        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.name)).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

} // namespace
} // namespace ov::test
