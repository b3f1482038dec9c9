// The main window's devices section: the status line of a device in every state (round trip, microphone,
// audio, disconnects, last seen, a deleted role, numbers that are not numbers) in a fixed time zone and in a
// language whose own number format differs; then the page over a real model, engine and control server with
// crew devices joined: the station's own row offers nothing to break its talk, a role picked stays shown as
// the model has it until the refreshed list says otherwise, a renamed device keeps its row and shows its
// name as plain text, the unpair question moves between rows and a confirmed one unpairs; pictures in four
// languages.

#include "EditorTestSupport.hpp"
#include "LiveTestSupport.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/Live/DevicesCard.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include <QFontMetrics>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ov::test {
namespace {

using devices::DeviceRowView;
using devices::DeviceStatus;
using devices::DevicesView;

SystemTime utc(int year, int month, int day, int hour, int minute) {
    const QDateTime moment(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
    return fromEpochMs(moment.toMSecsSinceEpoch());
}

TEST(DevicesStatusLine, EveryPartAppearsOnlyInItsStateAndNumbersKeepTheirFixedForm) {
    const UtcZone zone;
    // A user locale with a decimal comma: the panel's numbers must not follow it.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    const std::vector<Role> roles{{"foh", "Front of house", "#3B82F6", std::nullopt, true}};
    const QDateTime now(QDate(2026, 7, 9), QTime(21, 0), Qt::UTC);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const auto connected = [](std::optional<double> rtt) {
        DeviceStatus s;
        s.deviceId = "ipad";
        s.name = "iPad";
        s.roleId = "foh";
        s.connected = true;
        s.rttMs = rtt;
        return s;
    };
    struct Case {
        const char* name;
        DeviceStatus status;
        const char* line;
        bool warn;
    };
    std::vector<Case> cases;
    {
        auto s = connected(42.9);
        s.micStatus = MicrophoneStatus::ready;
        cases.push_back({"rtt truncated, microphone ready", s,
                         "Connected · \u2068Front of house\u2069 · 42ms · Microphone ready", false});
    }
    {
        auto s = connected(std::nullopt);
        s.audioQuality = AudioQuality::fair;
        cases.push_back({"fair without a percentage", s,
                         "Connected · \u2068Front of house\u2069 · audio gaps (0.0%)", false});
        s.concealedPct = 3.27;
        cases.push_back({"fair, one decimal with a point", s,
                         "Connected · \u2068Front of house\u2069 · audio gaps (3.3%)", false});
        s.audioQuality = AudioQuality::poor;
        cases.push_back(
            {"poor audio warns", s, "Connected · \u2068Front of house\u2069 · audio choppy (3.3%)", true});
        s.audioQuality = AudioQuality::good;
        s.disconnectCount = 2;
        cases.push_back({"clean audio and disconnects", s,
                         "Connected · \u2068Front of house\u2069 · audio clean · 2 disconnects", false});
    }
    cases.push_back({"exactly 120 ms is no warning", connected(120.0),
                     "Connected · \u2068Front of house\u2069 · 120ms", false});
    cases.push_back(
        {"120.5 ms warns", connected(120.5), "Connected · \u2068Front of house\u2069 · 120ms", true});
    cases.push_back({"a round trip that is not a number", connected(nan),
                     "Connected · \u2068Front of house\u2069", false});
    cases.push_back(
        {"an infinite round trip", connected(inf), "Connected · \u2068Front of house\u2069", true});
    cases.push_back({"beyond 64 bits", connected(1e300), "Connected · \u2068Front of house\u2069", true});
    cases.push_back(
        {"a negative infinity", connected(-inf), "Connected · \u2068Front of house\u2069", false});
    {
        auto s = connected(10.0);
        s.micStatus = MicrophoneStatus::blocked;
        s.disconnectCount = 0;
        cases.push_back({"blocked microphone warns", s,
                         "Connected · \u2068Front of house\u2069 · 10ms · Microphone blocked", true});
        s.micStatus = MicrophoneStatus::unknown;
        s.roleId = "role-A57F754F";
        cases.push_back({"a role deleted from the show is said so, not shown by its id", s,
                         "Connected · \u2068Role removed\u2069 · 10ms", false});
        s.connected = false;
        cases.push_back({"offline in a deleted role", s, "Not connected · \u2068Role removed\u2069", false});
    }
    {
        // Offline: none of the live parts, whatever the record holds, and never the warning colour.
        auto s = connected(500.0);
        s.connected = false;
        s.micStatus = MicrophoneStatus::blocked;
        s.audioQuality = AudioQuality::poor;
        s.disconnectCount = 4;
        cases.push_back({"offline, never seen", s, "Not connected · \u2068Front of house\u2069", false});
        // A device read from the store that has not joined since carries the engine's distant past.
        s.lastSeen = ShowEngine::distantPast;
        cases.push_back(
            {"offline, not seen since the start", s, "Not connected · \u2068Front of house\u2069", false});
        s.lastSeen = utc(2026, 7, 9, 9, 5);
        cases.push_back({"offline, seen today", s,
                         "Not connected · \u2068Front of house\u2069 · Last seen 09:05", false});
        s.lastSeen = utc(2026, 7, 3, 9, 5);
        cases.push_back({"offline, seen on an earlier day", s,
                         "Not connected · \u2068Front of house\u2069 · Last seen 3.7 09:05", false});
        s.lastSeen = utc(2025, 12, 24, 23, 59);
        cases.push_back({"offline, seen last year", s,
                         "Not connected · \u2068Front of house\u2069 · Last seen 24.12 23:59", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(devices::statusLine(c.status, roles, now).toStdString(), c.line);
        EXPECT_EQ(devices::warning(c.status), c.warn);
    }
    // Before the station knows the show's roles nothing is known to be deleted: the id stands.
    EXPECT_EQ(devices::statusLine(connected(std::nullopt), {}, now).toStdString(),
              "Connected · \u2068foh\u2069");

    // In German and Hebrew the texts are the language's, the numbers still have a point.
    for (const AppLocale locale : {AppLocale::de, AppLocale::he}) {
        LocaleSwitch::shared().setCurrent(locale);
        auto s = connected(7.0);
        s.audioQuality = AudioQuality::fair;
        s.concealedPct = 12.345;
        EXPECT_TRUE(devices::statusLine(s, roles, now).contains(QStringLiteral("12.3"))) << locale.rawValue();
        s.connected = false;
        s.lastSeen = utc(2026, 7, 3, 9, 5);
        EXPECT_TRUE(devices::statusLine(s, roles, now).contains(QStringLiteral("3.7 09:05")))
            << locale.rawValue();
        s.roleId = "role-A57F754F";
        EXPECT_TRUE(devices::statusLine(s, roles, now).contains(catalog("p.devices.roleRemoved")))
            << locale.rawValue();
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    QLocale::setDefault(before);
}

TEST(DevicesStatusLine, ARoleNameOutlivesTheIdAndRolesItWasFoundWith) {
    static_assert(!std::is_reference_v<decltype(shownRoleName(std::declval<const std::vector<Role>&>(),
                                                              std::declval<const std::string&>()))>,
                  "a name handed out by reference dies with a temporary argument");
    // Held by reference, as a caller may, after the temporaries it was read from are gone (long enough
    // that the texts live on the heap, where a dangling read shows).
    const std::string unknownId(64, 'r');
    const std::string& unknown = shownRoleName({}, std::string(unknownId));
    EXPECT_EQ(unknown, unknownId);
    const std::string longName(64, 'n');
    const std::string& known =
        shownRoleName(std::vector<Role>{{"foh", longName, "#3B82F6", std::nullopt, true}}, "foh");
    EXPECT_EQ(known, longName);
}

// The devices page in a window of its own, over a model whose own station joined its show.
struct DevicesPage {
    QWidget window;
    DevicesView* view;

    DevicesPage(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setObjectName(QStringLiteral("devicesWindow"));
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new DevicesView(model, &window, apartClock());
        layout->addWidget(view);
        // The page's width in the main window at its least size.
        window.resize(975, 640);
        window.show();
        // Fast ticks: the engine's answers are waited for, not the clock.
        view->refreshTimer().setInterval(100);
    }
    DeviceRowView* row(const std::string& id) const { return view->row(id); }
};

class DevicesViewEngine : public JoinedStation {};

TEST_F(DevicesViewEngine, RowsFollowTheEngineInPlaceAndOnlyCrewDevicesCanBeMovedOrUnpaired) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    DevicesPage page(model, true);
    auto foh = device("foh");
    auto stage = device("stage");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.row("device-foh") && page.row("device-stage") && page.row("mac-station") &&
                   page.row("device-stage")->connected();
        },
        kWaitMs));
    EXPECT_FALSE(page.view->emptyHint()->isVisible());
    EXPECT_TRUE(page.view->rowOrder().size() >= 3u);

    // The station's own device: listed, but neither movable nor unpairable.
    DeviceRowView* own = page.row("mac-station");
    EXPECT_EQ(own->rolePicker(), nullptr);
    EXPECT_EQ(own->unpairButton(), nullptr);

    DeviceRowView* fohRow = page.row("device-foh");
    DeviceRowView* stageRow = page.row("device-stage");
    ASSERT_NE(fohRow->rolePicker(), nullptr);
    EXPECT_EQ(fohRow->rolePicker()->currentId(), std::optional<std::string>("foh"));
    EXPECT_EQ(fohRow->rolePicker()->choiceList(), page.view->roleChoices()) << "one list for every picker";
    EXPECT_TRUE(fohRow->statusLabel()->text().startsWith(
        catalog("p.devices.connected") + QStringLiteral(" · ") +
        isolatedText(QString::fromStdString(live::roleName(model, "foh")))))
        << fohRow->statusLabel()->text().toStdString();
    expectNamedControls(page.window);

    // The operator picks another role: the picker keeps the model's role until the refreshed list says
    // the device moved.
    editor::IdPicker* picker = stageRow->rolePicker();
    const int monitors = page.view->roleChoices()->indexOf("monitors");
    ASSERT_GE(monitors, 0);
    {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(monitors);
    }
    Q_EMIT picker->activated(monitors);
    EXPECT_EQ(picker->currentId(), std::optional<std::string>("stage"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->currentId() == std::optional<std::string>("monitors"); },
                                kWaitMs));
    const auto record = [&](const std::string& id) {
        for (const auto& s : model.deviceStatuses())
            if (s.deviceId == id) return s;
        return DeviceStatus{};
    };
    EXPECT_EQ(record("device-stage").roleId, "monitors");
    EXPECT_EQ(page.row("device-stage"), stageRow) << "the row is kept, not rebuilt";

    // A device that comes back under another name keeps its row; the name is plain text.
    const int made = page.view->rowsMade();
    stage.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stageRow->connected(); }, kWaitMs));
    EXPECT_TRUE(stageRow->statusLabel()->text().startsWith(catalog("p.devices.notConnected")));
    auto renamed = std::make_unique<CrewDevice>(model.controlPort(), model.serverPin().value_or(""), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    renamed->hello();
    const std::string markup = "<b>Stage</b> <img src=x> iPad";
    renamed->send(ClientMessage{
        JoinPayload{model.pairingCode(), "device-stage", markup, "stage", std::nullopt, std::nullopt}});
    ASSERT_TRUE(renamed->next(ServerMessage::Case::configSync));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return stageRow->nameLabel()->text() == QString::fromStdString(markup) && stageRow->connected();
        },
        kWaitMs));
    EXPECT_EQ(stageRow->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.row("device-stage"), stageRow);
    EXPECT_EQ(page.view->rowsMade(), made) << "refreshes made no row";

    // Unpair: the question moves between rows, a second click on it unpairs.
    click(fohRow->unpairButton());
    EXPECT_TRUE(fohRow->unpairButton()->isArmed());
    EXPECT_EQ(fohRow->unpairButton()->label(), catalog("p.devices.unpairConfirm"));
    click(stageRow->unpairButton());
    EXPECT_FALSE(fohRow->unpairButton()->isArmed());
    EXPECT_TRUE(stageRow->unpairButton()->isArmed());
    EXPECT_EQ(page.view->confirmUnpair(), std::optional<std::string>("device-stage"));
    {
        // A new page (the section chosen again) starts with no question.
        DevicesPage again(model, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return again.row("device-stage") != nullptr; }, kWaitMs));
        EXPECT_FALSE(again.view->confirmUnpair());
        EXPECT_FALSE(again.row("device-stage")->unpairButton()->isArmed());
    }
    click(stageRow->unpairButton());
    EXPECT_FALSE(page.view->confirmUnpair());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row("device-stage") == nullptr; }, kWaitMs));
    EXPECT_NE(page.row("device-foh"), nullptr);
    EXPECT_FALSE(page.row("device-foh")->unpairButton()->isArmed());

    // The model refuses the station's own device even when asked directly.
    std::optional<std::optional<std::string>> refused;
    model.unpairDevice("mac-station",
                       [&](std::optional<std::string> failure) { refused = std::move(failure); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.has_value(); }, kWaitMs));
    EXPECT_TRUE(*refused);
    EXPECT_NE(page.row("mac-station"), nullptr);

    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(DevicesViewEngine, AnEmptyListShowsItsHintAndThePagesArePictured) {
    // Without the station's own link no device is paired: the hint shows.
    AppModel& model = makeModel();
    bool finished = false;
    model.boot([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    {
        DevicesPage page(model, true);
        QTest::qWait(0);
        EXPECT_TRUE(page.view->emptyHint()->isVisible());
        EXPECT_TRUE(page.view->rowOrder().empty());
        EXPECT_FALSE(
            picture(page.window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("devices-empty-en-dark"))
                .isEmpty());
    }
}

TEST_F(DevicesViewEngine, PicturesInFourLanguagesFitTheirRows) {
    AppModel& model = bootJoined();
    auto foh = device("foh");
    auto stage = device("stage");
    struct Shot {
        AppLocale locale;
        bool dark;
        const char* name;
    };
    for (const Shot& shot :
         {Shot{AppLocale::en, true, "devices-en-dark"}, Shot{AppLocale::he, false, "devices-he-light"},
          Shot{AppLocale::de, true, "devices-de-dark"}, Shot{AppLocale::ru, false, "devices-ru-light"}}) {
        SCOPED_TRACE(shot.name);
        LocaleSwitch::shared().setCurrent(shot.locale);
        DevicesPage page(model, shot.dark, shot.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return page.row("device-foh") && page.row("device-stage") && page.row("mac-station") &&
                       page.row("device-stage")->connected();
            },
            kWaitMs));
        click(page.row("device-foh")->unpairButton());
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // The controls keep their size: the texts give way.
        for (const std::string id : {"device-foh", "device-stage"}) {
            DeviceRowView* row = page.row(id);
            EXPECT_FALSE(row->unpairButton()->isElided()) << id;
            EXPECT_EQ(row->rolePicker()->width(), 150);
        }
        if (shot.locale.isRTL()) {
            // Mirrored: the picker stands left of the name.
            DeviceRowView* row = page.row("device-foh");
            EXPECT_LT(row->rolePicker()->geometry().right(), row->nameLabel()->geometry().left());
        }
        expectNamedControls(page.window);
        EXPECT_FALSE(
            picture(page.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(shot.name)).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

// The operator deletes the role of a connected device: the engine keeps the device in its old role, and
// both the page and the live page's devices list say in the panel's words that the role was removed.
TEST_F(DevicesViewEngine, ADeviceWhoseRoleWasDeletedSaysSoHereAndInTheLiveList) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    auto stage = device("stage");
    auto base = model.showEditBase();
    ASSERT_TRUE(base);
    ASSERT_TRUE(edit::deleteRole(*base, "stage"));
    // The editor keeps cues aimed at a deleted role, which the show then refuses: they go to everyone.
    if (base->cues)
        for (StageCue& cue : *base->cues)
            if (cue.target == "stage") cue.target = std::string(edit::everyoneTarget);
    std::optional<std::optional<std::string>> outcome;
    model.applyShowEdit(*base, [&](std::optional<std::string> failure) { outcome = std::move(failure); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    ASSERT_FALSE(*outcome) << **outcome;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(model.roles().begin(), model.roles().end(),
                                [](const Role& role) { return role.id == "stage"; });
        },
        kWaitMs));

    struct Shot {
        AppLocale locale;
        bool dark;
        const char* name;
    };
    for (const Shot& shot : {Shot{AppLocale::en, true, "devices-role-removed-en-dark"},
                             Shot{AppLocale::he, false, "devices-role-removed-he-light"}}) {
        SCOPED_TRACE(shot.name);
        LocaleSwitch::shared().setCurrent(shot.locale);
        const QString removed = catalog("p.devices.roleRemoved");
        DevicesPage page(model, shot.dark, shot.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page.row("device-stage") && page.row("device-stage")->connected(); }, kWaitMs));
        OVLabel* line = page.row("device-stage")->statusLabel();
        EXPECT_TRUE(line->text().startsWith(catalog("p.devices.connected") + QStringLiteral(" · ") +
                                            isolatedText(removed)))
            << line->text().toStdString();
        // The picker names no role: the device's is none of the show's.
        EXPECT_FALSE(page.row("device-stage")->rolePicker()->currentId());

        auto* card = new live::DevicesCard(model, &page.window);
        model.refreshShow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->row("device-stage") != nullptr; }, kWaitMs));
        EXPECT_EQ(card->row("device-stage")->roleLabel()->text(), removed);
        delete card;
        EXPECT_FALSE(
            picture(page.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(shot.name)).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// The page over a model with no engine, fed its roles and devices directly.
class DevicesViewFed : public ShellFixture {
protected:
    static DeviceStatus full(const std::string& id, const std::string& name) {
        DeviceStatus s;
        s.deviceId = id;
        s.name = name;
        s.roleId = "foh";
        s.connected = true;
        s.rttMs = 187.4;
        s.micStatus = MicrophoneStatus::blocked;
        s.audioQuality = AudioQuality::poor;
        s.concealedPct = 12.34;
        s.disconnectCount = 14;
        return s;
    }
    AppModel& fedModel() {
        AppModel& model = makeModel();
        model.setRoles({{"foh", "Front of house", "#3B82F6", std::nullopt, true},
                        {"stage", "Stage manager", "#22C55E", std::nullopt, true}});
        return model;
    }
};

TEST_F(DevicesViewFed, FullStatusLinesWrapWholeAndEveryUnpairSaysItsDevice) {
    AppModel& model = fedModel();
    model.setDeviceStatuses(
        {full("ipad-1", "iPad front of house left"), full("ipad-2", "iPad stage manager")});
    struct Shot {
        AppLocale locale;
        bool dark;
        const char* name;
        bool twoLines; // the line does not fit on one at the page's width
    };
    for (const Shot& shot : {Shot{AppLocale::es, false, "devices-full-es-light", true},
                             Shot{AppLocale::ru, true, "devices-full-ru-dark", true},
                             Shot{AppLocale::he, false, "devices-full-he-light", false},
                             Shot{AppLocale::en, true, "devices-full-en-dark", false}}) {
        SCOPED_TRACE(shot.name);
        LocaleSwitch::shared().setCurrent(shot.locale);
        DevicesPage page(model, shot.dark, shot.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        for (const std::string id : {"ipad-1", "ipad-2"}) {
            DeviceRowView* row = page.row(id);
            ASSERT_NE(row, nullptr);
            // The whole line shows, on two lines at most, within the row.
            EXPECT_FALSE(row->statusLabel()->isElided())
                << id << ": " << row->statusLabel()->text().toStdString();
            if (shot.twoLines) {
                EXPECT_GT(row->statusLabel()->height(), QFontMetrics(row->statusLabel()->font()).height())
                    << id;
            }
            EXPECT_LE(row->statusLabel()->geometry().bottom(), row->height()) << id;
            // Every button reads "Unpair"; its description names the device it unpairs.
            EXPECT_TRUE(row->unpairButton()->accessibleDescription().contains(row->nameLabel()->text()))
                << id;
        }
        EXPECT_NE(page.row("ipad-1")->unpairButton()->accessibleDescription(),
                  page.row("ipad-2")->unpairButton()->accessibleDescription());
        expectNamedControls(page.window);
        EXPECT_FALSE(
            picture(page.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(shot.name)).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(DevicesViewFed, ATimeOfTodayGetsItsDateOnceTheDayChanged) {
    const UtcZone zone;
    AppModel& model = fedModel();
    DeviceStatus gone = full("ipad-1", "iPad");
    gone.connected = false;
    gone.lastSeen = utc(2026, 7, 9, 23, 50);
    model.setDeviceStatuses({gone});
    DevicesPage page(model, true);
    page.view->refreshTimer().stop();
    QDateTime now(QDate(2026, 7, 9), QTime(23, 55), Qt::UTC);
    page.view->setClock([&] { return now; });
    OVLabel* line = page.row("ipad-1")->statusLabel();
    EXPECT_TRUE(line->text().endsWith(QStringLiteral(" 23:50"))) << line->text().toStdString();
    EXPECT_FALSE(line->text().contains(QStringLiteral("9.7"))) << line->text().toStdString();
    // Midnight passes with the same list: the next tick writes the date.
    now = QDateTime(QDate(2026, 7, 10), QTime(0, 1), Qt::UTC);
    page.view->tick();
    EXPECT_TRUE(line->text().endsWith(QStringLiteral(" 9.7 23:50"))) << line->text().toStdString();
}

} // namespace
} // namespace ov::test
