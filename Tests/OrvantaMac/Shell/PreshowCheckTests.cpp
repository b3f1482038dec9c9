// The pre-show check's sheet over a real model, engine and control server on free loopback ports: a first
// opening sees what a crew device reports although nothing had read the device statuses before, "Check
// again" replaces every row, the verdict follows the rows, the test tone reaches every enabled console bus of
// a desk on a JACK dummy server and the button rests meanwhile (and stays off without an enabled bus), a
// server that devices cannot find is a warning, the sheet never outgrows the screen, texts of a left-to-right
// language keep their direction in the right-to-left sheet, and pictures in six languages.

#include "LiveTestSupport.hpp"
#include "OrvantaMac/Live/PreshowCheckView.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using live::LiveButton;
using live::PreshowCheckView;
using Severity = PreshowCheck::Severity;

// A name as the rows' lists hold it.
std::string iso(const std::string& name) {
    return "\u2068" + name + "\u2069";
}

// The main window the sheet opens over, with its theme and the language's direction.
struct PreshowWindow {
    QWidget window;
    Theme* theme;

    explicit PreshowWindow(bool dark) {
        window.setLayoutDirection(L10n::current().isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        theme = new Theme(&window, dark);
        window.resize(900, 700);
        window.show();
    }

    // Opens a sheet as the server card does; it deletes itself once closed.
    QPointer<PreshowCheckView> open(AppModel& model) {
        QPointer<PreshowCheckView> sheet = new PreshowCheckView(model, &window);
        sheet->open();
        return sheet;
    }
};

const PreshowCheck* rowTitled(const PreshowCheckView& sheet, const std::string& prefix) {
    for (const PreshowCheck& check : sheet.checks())
        if (check.title.starts_with(prefix)) return &check;
    return nullptr;
}

bool settled(const PreshowCheckView& sheet) {
    return sheet.refreshesPending() == 0;
}

// Every row as drawn matches its check, in order, with the severity's mark and colour.
void expectRowsDrawn(const PreshowCheckView& sheet) {
    ASSERT_EQ(sheet.rowParts().size(), sheet.checks().size());
    for (std::size_t k = 0; k < sheet.checks().size(); ++k) {
        const PreshowCheck& check = sheet.checks()[k];
        const PreshowCheckView::RowParts& parts = sheet.rowParts()[k];
        SCOPED_TRACE(check.title);
        EXPECT_EQ(parts.title->text(), QString::fromStdString(check.title));
        EXPECT_EQ(parts.detail->text(), QString::fromStdString(check.detail));
        EXPECT_EQ(parts.mark->text(), PreshowCheckView::markFor(check.severity));
        EXPECT_EQ(parts.mark->tone(), PreshowCheckView::toneFor(check.severity));
        // Assistive technology hears the severity in words, not the glyph.
        const QString word = PreshowCheckView::wordFor(check.severity);
        EXPECT_EQ(word, catalog(check.severity == Severity::ok     ? "p.preshow.severityOk"
                                : check.severity == Severity::warn ? "p.preshow.severityWarn"
                                                                   : "p.preshow.severityFail"));
        EXPECT_EQ(parts.mark->accessibleName(), word);
        EXPECT_EQ(parts.mark->parentWidget()->accessibleDescription(), word);
        EXPECT_TRUE(parts.title->isVisible());
        if (k > 0) {
            EXPECT_GT(parts.title->mapTo(&sheet, QPoint()).y(),
                      sheet.rowParts()[k - 1].detail->mapTo(&sheet, QPoint()).y());
        }
    }
}

class PreshowCheckLive : public JoinedStation {
protected:
    // A crew device in the "foh" role that reports a blocked microphone and a slow link, and waits until
    // the engine holds the report. Nothing asks the model to read the statuses.
    std::unique_ptr<CrewDevice> blockedDevice() {
        auto crew = device("foh");
        DeviceStatePayload state;
        state.micStatus = MicrophoneStatus::blocked;
        state.rttMs = 250;
        crew->send(ClientMessage{state});
        auto seen = std::make_shared<std::pair<std::mutex, bool>>();
        const auto reported = [&] {
            model_->engine()->deviceStatuses([seen](std::vector<ShowEngine::DeviceStatus> statuses) {
                for (const auto& status : statuses)
                    if (status.deviceId == "device-foh" && status.micStatus == MicrophoneStatus::blocked) {
                        std::lock_guard lock(seen->first);
                        seen->second = true;
                    }
            });
            std::lock_guard lock(seen->first);
            return seen->second;
        };
        EXPECT_TRUE(QTest::qWaitFor(reported, kWaitMs)) << "the engine never heard the report";
        // The presence the roles row reads comes to the model over the station's own link, apart from the
        // engine's statuses: a sheet built before it lands would count "foh" as without a device.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto found = model_->presence().find("foh");
                return found != model_->presence().end() && found->second;
            },
            kWaitMs))
            << "the model never saw the device join";
        return crew;
    }
};

TEST_F(PreshowCheckLive, AFirstOpeningSeesTheBlockedMicrophoneOfADeviceNothingHadRead) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    auto crew = blockedDevice();
    for (const auto& status : model.deviceStatuses())
        ASSERT_NE(status.micStatus, MicrophoneStatus::blocked) << "the model read the statuses already";

    PreshowWindow main(true);
    QPointer<PreshowCheckView> sheet = main.open(model);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());
    // The rows are there at once, from what the model held.
    ASSERT_FALSE(sheet->checks().empty());
    EXPECT_EQ(sheet->checks().front().title, "Show server");
    // Until the device statuses land the microphones row says what the model held.
    EXPECT_GE(sheet->refreshesPending(), 1);
    EXPECT_NE(rowTitled(*sheet, "Microphones"), nullptr);
    expectRowsDrawn(*sheet);

    // Once the fresh statuses land the microphones row is a fault, the slow link a warning, and the verdict
    // says so.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kWaitMs));
    const PreshowCheck* mics = rowTitled(*sheet, "Microphone blocked: ");
    ASSERT_NE(mics, nullptr);
    EXPECT_EQ(mics->title, "Microphone blocked: " + iso("device-foh"));
    EXPECT_EQ(mics->severity, Severity::fail);
    const PreshowCheck* slow = rowTitled(*sheet, "Slow link: ");
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->title, "Slow link: " + iso("device-foh"));
    EXPECT_EQ(rowTitled(*sheet, "Microphones"), nullptr);
    EXPECT_EQ(sheet->summaryLabel()->text(), catalog("p.preshow.summaryFail"));
    EXPECT_EQ(sheet->summaryLabel()->tone(), Token::danger);
    expectRowsDrawn(*sheet);

    // The server runs but is not advertised (as the card says): devices cannot find it by themselves. The
    // demo show's monitors and stage roles have no device, foh has one.
    ASSERT_NE(model.publicationState(), PublicationState::published);
    EXPECT_EQ(sheet->checks().front().severity, Severity::warn);
    EXPECT_EQ(sheet->checks().front().detail, L10n::t("p.live.serverUnpublished"));
    const PreshowCheck* roles = rowTitled(*sheet, "Roles without a device: ");
    ASSERT_NE(roles, nullptr);
    EXPECT_EQ(roles->severity, Severity::warn);
    EXPECT_EQ(roles->detail.find(live::roleName(model, "foh")), std::string::npos) << roles->detail;

    // The rows follow nothing between runs: the device leaves, the rows stay.
    const std::vector<PreshowCheck> before = sheet->checks();
    crew.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto found = model.presence().find("foh");
            return found == model.presence().end() || !found->second;
        },
        kWaitMs));
    bool refreshed = false;
    model.refreshDevices([&] { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, kWaitMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(sheet->checks().size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ(sheet->checks()[k].id, before[k].id);

    // "Check again" replaces every row, refreshes again and then sees the device gone.
    click(sheet->recheckButton());
    EXPECT_GE(sheet->refreshesPending(), 1);
    std::set<std::string> oldIds;
    for (const PreshowCheck& check : before)
        oldIds.insert(check.id);
    for (const PreshowCheck& check : sheet->checks())
        EXPECT_EQ(oldIds.count(check.id), 0u) << check.title;
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kWaitMs));
    const PreshowCheck* fine = rowTitled(*sheet, "Microphones");
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->severity, Severity::ok);
    EXPECT_EQ(rowTitled(*sheet, "Slow link: "), nullptr);
    expectRowsDrawn(*sheet);

    click(sheet->closeButton());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs));
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(PreshowCheckLive, WithoutConsoleOutputsTheToneButtonStaysOffAndTheConsoleRowIsSkipped) {
    AppModel& model = bootJoined();
    ASSERT_FALSE(model.consoleManager());
    PreshowWindow main(false);
    QPointer<PreshowCheckView> sheet = main.open(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kWaitMs));
    const PreshowCheck* console = rowTitled(*sheet, "Console outputs");
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->severity, Severity::ok);
    EXPECT_EQ(console->detail, "No buses configured — skipped");

    EXPECT_FALSE(sheet->toneButton()->isEnabled());
    EXPECT_EQ(sheet->toneButton()->label(), catalog("p.preshow.testTone"));
    EXPECT_EQ(sheet->toneButton()->accessibleName(), catalog("p.preshow.testTone"));
    // Asked all the same, it does nothing without console outputs.
    sheet->playTestTones();
    EXPECT_FALSE(sheet->toneSent());
    EXPECT_FALSE(sheet->toneTimer().isActive());
    sheet->close();
}

TEST_F(PreshowCheckLive, AfterTheModelStoppedTheServerIsOffAlthoughItWasRunning) {
    AppModel& model = bootJoined();
    PreshowWindow main(false);
    QPointer<PreshowCheckView> sheet = main.open(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kWaitMs));
    ASSERT_NE(sheet->checks().front().severity, Severity::fail);
    model.shutdown();
    ASSERT_TRUE(model.serverRunning()) << "the stop no longer keeps the field";
    sheet->runChecks();
    EXPECT_EQ(sheet->checks().front().title, "Show server");
    EXPECT_EQ(sheet->checks().front().severity, Severity::fail);
    EXPECT_EQ(sheet->checks().front().detail, "The server is off");
    sheet->close();
}

// ---- The test tone ---------------------------------------------------------------------------------------

using PreshowTone = ConsoleStation;

// A bus on channel `channel` of the fixture's desk.
ConsoleBus onDesk(std::string id, std::string name, std::int64_t channel, bool enabled = true) {
    ConsoleBus b = bus(std::move(id), std::move(name), channel, enabled);
    b.deviceUID = "desk";
    return b;
}

TEST_F(PreshowTone, TheToneReachesEveryEnabledBusAndTheButtonRestsThreeSeconds) {
    QtWarnings warnings;
    AppModel& model = bootConsole(
        {onDesk("bus-foh", "FOH", 1), onDesk("bus-off", "Spare", 2, false), onDesk("bus-mon", "Monitors", 3)},
        3);
    PreshowWindow main(true);
    QPointer<PreshowCheckView> sheet = main.open(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kLiveWaitMs));
    const PreshowCheck* console = rowTitled(*sheet, "Console outputs");
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->detail, "All configured audio devices were found");

    LiveButton* tone = sheet->toneButton();
    ASSERT_TRUE(tone->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kLiveWaitMs));
    auto peaks = model.consoleManager()->busPeaks();
    EXPECT_LT(peaks["bus-foh"], 0.01f);
    EXPECT_LT(peaks["bus-mon"], 0.01f);
    desk_->clear();
    click(tone);
    // The rest, checked at once, with nothing waited for in between.
    EXPECT_TRUE(sheet->toneSent());
    EXPECT_FALSE(tone->isEnabled());
    EXPECT_EQ(tone->label(), catalog("p.preshow.toneSent"));
    EXPECT_EQ(tone->accessibleName(), catalog("p.preshow.toneSent"));
    EXPECT_TRUE(sheet->toneTimer().isActive());
    EXPECT_EQ(sheet->toneTimer().interval(), 3000);
    // A second click while it rests does nothing.
    click(tone);
    EXPECT_TRUE(sheet->toneSent());
    // A status notification meanwhile keeps it resting.
    Q_EMIT model.consoleStatusChanged();
    EXPECT_FALSE(tone->isEnabled());
    EXPECT_EQ(tone->label(), catalog("p.preshow.toneSent"));

    // Both enabled buses sound on the desk, read from what it recorded (a meter read now and then misses a
    // tone of one second on a loaded machine), until the tone ends; the disabled bus has no output, and its
    // channel stays silent all along.
    std::map<int, double> loudest;
    // What each channel recorded since the last look; the loudest so far kept.
    const auto listen = [&] {
        std::map<int, double> now;
        for (const int channel : {1, 2, 3}) {
            now[channel] = testing::rms(desk_->take(channel));
            loudest[channel] = std::max(loudest[channel], now[channel]);
        }
        return now;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            listen();
            return loudest[1] >= 500 && loudest[3] >= 500;
        },
        kLiveWaitMs))
        << "the tone did not reach both enabled buses";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::qWait(200); // a stretch of the desk's real audio: silent all along, the tone has ended
            const auto now = listen();
            return now.at(1) == 0 && now.at(3) == 0;
        },
        kLiveWaitMs))
        << "the tone never ended";
    EXPECT_EQ(loudest[2], 0) << "a tone reached the channel of the disabled bus";
    EXPECT_EQ(model.consoleManager()->busPeaks().count("bus-off"), 0u);

    // After its rest (ended here as its timer ends it) it is back.
    sheet->endToneRest();
    EXPECT_FALSE(sheet->toneSent());
    EXPECT_FALSE(sheet->toneTimer().isActive());
    EXPECT_TRUE(tone->isEnabled());
    EXPECT_EQ(tone->label(), catalog("p.preshow.testTone"));

    // Without buses it is off again.
    model.setConsoleBuses({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.consoleStatus().empty(); }, kLiveWaitMs));
    EXPECT_FALSE(tone->isEnabled());
    sheet->close();
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(PreshowTone, WithOnlyDisabledBusesTheToneButtonStaysOffAndSendsNothing) {
    QtWarnings warnings;
    AppModel& model = bootConsole({bus("bus-off", "Spare", 1, false), bus("bus-off2", "Spare 2", 2, false)});
    PreshowWindow main(false);
    QPointer<PreshowCheckView> sheet = main.open(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kLiveWaitMs));
    ASSERT_EQ(model.consoleStatus().size(), 2u);
    EXPECT_FALSE(sheet->toneButton()->isEnabled());
    EXPECT_EQ(sheet->toneButton()->label(), catalog("p.preshow.testTone"));
    // Asked all the same, it neither says a tone was sent nor rests.
    sheet->playTestTones();
    EXPECT_FALSE(sheet->toneSent());
    EXPECT_FALSE(sheet->toneTimer().isActive());
    EXPECT_EQ(sheet->toneButton()->label(), catalog("p.preshow.testTone"));

    // Once a bus is enabled it can sound.
    model.setConsoleBuses({bus("bus-off", "Spare", 1, true), bus("bus-off2", "Spare 2", 2, false)});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !model.consoleWorkPending() && !model.consoleStatus().empty() &&
                   model.consoleStatus().front().bus.enabled;
        },
        kLiveWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->toneButton()->isEnabled());
    sheet->close();
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// ---- Height ----------------------------------------------------------------------------------------------

TEST_F(PreshowCheckLive, ASheetTallerThanTheScreenScrollsItsRowsAndKeepsItsButtonsInView) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    // Many roles without a device make one very long detail line.
    auto edit = model.showEditBase();
    ASSERT_TRUE(edit);
    for (int k = 0; k < 150; ++k)
        edit->roles.push_back(Role{"extra-" + std::to_string(k), "Wardrobe assistant " + std::to_string(k),
                                   "#3B82F6", std::nullopt, std::nullopt});
    std::optional<std::optional<std::string>> failure;
    model.applyShowEdit(*edit, [&](std::optional<std::string> text) { failure = std::move(text); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kWaitMs));
    ASSERT_FALSE(*failure) << **failure;
    // The edit's answer says the model's show holds it; the roles the checks read come from the station's
    // own link, which hears of the edit on its own time, and the sheet's rows do not follow them once built.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.roles() == edit->roles; }, kWaitMs))
        << "the station's link never received the edited roles";

    PreshowWindow main(true);
    QPointer<PreshowCheckView> sheet = main.open(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kWaitMs));
    // The rows' last layout pass may come a few turns after the rows (a loaded machine spreads them out).
    QScrollBar* bar = sheet->rowsArea()->verticalScrollBar();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, kWaitMs))
        << "the rows never scrolled";
    const int room = main.window.screen()->availableGeometry().height();
    EXPECT_LE(sheet->height(), room);
    EXPECT_LE(sheet->minimumHeight(), room);
    // The header and the buttons are whole inside the sheet.
    for (QWidget* part : std::initializer_list<QWidget*>{sheet->titleLabel(), sheet->closeButton(),
                                                         sheet->recheckButton(), sheet->toneButton()}) {
        ASSERT_TRUE(part->isVisible()) << part->objectName().toStdString();
        const QRect inSheet(part->mapTo(sheet.data(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(sheet->rect().contains(inSheet)) << part->objectName().toStdString();
    }
    EXPECT_FALSE(
        picture(*sheet, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("preshow_scrolling")).isEmpty());
    sheet->close();
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// ---- Direction and pictures ------------------------------------------------------------------------------

// Where the ink of a one-line text lies in `box` of `image` (pixels far from the background): its top row,
// and the rightmost column with the top row of the ink in that column. Empty when nothing was drawn.
struct Ink {
    int top = -1;
    int lastColumn = -1;
    int lastColumnTop = -1;
};

Ink inkIn(const QImage& image, const QRect& box, QColor background) {
    const auto isInk = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue()) >
               120;
    };
    Ink ink;
    for (int x = box.left(); x <= box.right(); ++x) {
        for (int y = box.top(); y <= box.bottom(); ++y) {
            if (!isInk(x, y)) continue;
            if (ink.top < 0 || y < ink.top) ink.top = y;
            ink.lastColumn = x;
            ink.lastColumnTop = y;
            break;
        }
    }
    return ink;
}

TEST(PreshowCheckDirection, EnglishTextsKeepTheirPeriodAtTheirEndInTheRightToLeftSheet) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    QWidget sheet;
    sheet.setLayoutDirection(Qt::RightToLeft);
    new Theme(&sheet, true);
    auto* stack = new QVBoxLayout(&sheet);
    // As the sheet's rows and verdict show their texts: wrapped, or on one line, at the leading edge.
    const QString sentence = QStringLiteral("Devices that already joined keep working.");
    auto* wrapped = new OVLabel(sentence, OV::caption(), Token::text, &sheet);
    wrapped->setWordWrap(true);
    wrapped->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    auto* line = new OVLabel(sentence, OV::caption(), Token::text, &sheet);
    // The same sentence laid out right to left (a right-to-left mark first), as a label drawn in the
    // sheet's direction would show it: the period goes to the left end.
    auto* forced = new OVLabel(QChar(0x200F) + sentence, OV::caption(), Token::text, &sheet);
    stack->addWidget(wrapped);
    stack->addWidget(line);
    stack->addWidget(forced);
    sheet.resize(PreshowCheckView::sheetWidth, 110);
    sheet.show();
    const QImage image = sheet.grab().toImage();
    image.save(QStringLiteral(OV_PICTURE_DIR "/preshow_direction.png"));
    const QColor background = OV::bg(true);
    const QFontMetrics metrics(OV::caption());
    // A period's ink starts near the baseline; a letter's at the x-height or above.
    const int periodBelow = metrics.capHeight() - metrics.xHeight() / 2;

    for (OVLabel* label : {wrapped, line}) {
        SCOPED_TRACE(label == wrapped ? "wrapped" : "one line");
        const QRect box = label->geometry();
        const Ink ink = inkIn(image, box, background);
        ASSERT_GE(ink.top, 0) << "nothing drawn";
        EXPECT_GT(ink.lastColumnTop - ink.top, periodBelow) << "the right end is not the period";
        EXPECT_GT(ink.lastColumn, box.right() - 12) << "the text is not at the sheet's leading (right) edge";
    }
    const Ink wrong = inkIn(image, forced->geometry(), background);
    ASSERT_GE(wrong.top, 0);
    EXPECT_LT(wrong.lastColumnTop - wrong.top, periodBelow)
        << "the measure cannot tell a period from a letter";
}

TEST_F(PreshowCheckLive, PicturesInSixLanguagesWithAWarningAndAFault) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    auto crew = blockedDevice();
    struct Look {
        const char* name;
        AppLocale locale;
        bool dark;
    };
    for (const Look& look :
         {Look{"preshow_en_dark", AppLocale::en, true}, Look{"preshow_he_light", AppLocale::he, false},
          Look{"preshow_de_dark", AppLocale::de, true}, Look{"preshow_ru_light", AppLocale::ru, false},
          Look{"preshow_es_dark", AppLocale::es, true}, Look{"preshow_fr_light", AppLocale::fr, false}}) {
        SCOPED_TRACE(look.name);
        LocaleSwitch::shared().setCurrent(look.locale);
        PreshowWindow main(look.dark);
        QPointer<PreshowCheckView> sheet = main.open(model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*sheet); }, kWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(sheet->width(), PreshowCheckView::sheetWidth);
        EXPECT_EQ(sheet->titleLabel()->text(), catalog("p.preshow.title"));
        EXPECT_EQ(preshow::verdict(sheet->checks()), Severity::fail);
        bool warned = false;
        for (const PreshowCheck& check : sheet->checks())
            warned = warned || check.severity == Severity::warn;
        EXPECT_TRUE(warned);
        expectRowsDrawn(*sheet);

        // Everything fits: nothing elided or squeezed, every part inside the sheet, the title at the right.
        for (auto* label : sheet->findChildren<OVLabel*>()) {
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
            if (label->hasHeightForWidth()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString();
            }
        }
        for (auto* button : sheet->findChildren<LiveButton*>()) {
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
            EXPECT_FALSE(button->accessibleName().isEmpty());
        }
        for (auto* widget : sheet->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            const QRect inSheet(widget->mapTo(sheet.data(), QPoint(0, 0)), widget->size());
            EXPECT_TRUE(sheet->rect().contains(inSheet)) << widget->objectName().toStdString();
        }
        EXPECT_GT(sheet->titleLabel()->geometry().center().x(),
                  sheet->closeButton()->geometry().center().x());
        const PreshowCheckView::RowParts& first = sheet->rowParts().front();
        EXPECT_GT(first.mark->mapTo(sheet.data(), QPoint()).x(),
                  first.title->mapTo(sheet.data(), QPoint()).x())
            << "the mark is not on the right";
        EXPECT_EQ(first.mark->mapTo(sheet.data(), QPoint()).y(),
                  first.title->mapTo(sheet.data(), QPoint()).y());

        EXPECT_FALSE(picture(*sheet, QStringLiteral(OV_PICTURE_DIR), QLatin1String(look.name)).isEmpty());
        sheet->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs));
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

} // namespace
} // namespace ov::test
