// What a screen reader says of the controls the station repeats, over the real main window and settings
// window in English/dark and Hebrew/light: every picker of the pages and panes reads what it picks as its
// name and its choice as its value (the microphone and the speaker pickers no longer both read "Automatic —
// system default"); a history picker's segments say their picker; no two buttons or pickers of a page or pane
// read alike, so that each row's controls say whose they are; and the cue card's Standby and GO say which
// cue they fire, following a renamed cue or role, while its countdown presets say their group.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/History/HistoryList.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/PlainText.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using live::CueCard;
using live::LiveButton;

using SpokenCase = LookCase;

const auto kSpokenCases = ::testing::Values(SpokenCase{"en_dark", AppLocale::Case::en, true},
                                            SpokenCase{"he_light", AppLocale::Case::he, false});

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

QAccessibleInterface* accessibleOf(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

QString spokenName(QWidget* widget) {
    QAccessibleInterface* accessible = accessibleOf(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

QString spokenDescription(QWidget* widget) {
    QAccessibleInterface* accessible = accessibleOf(widget);
    return accessible ? accessible->text(QAccessible::Description) : QString();
}

std::string describe(QWidget* widget) {
    return std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString() + " \"" +
           spokenName(widget).toStdString() + "\" (" + spokenDescription(widget).toStdString() + ")";
}

// The nearest of `widget`'s containers (itself included) with an object name in `names`; empty when none.
QString within(QWidget* widget, const std::set<QString>& names) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (names.contains(w->objectName())) return w->objectName();
    return {};
}

// What a picker picks, as its label (or its row) says it: the words its name must start with, by the
// picker's object name (and, for the two station device cards, the card). None for a picker this table
// does not know: a new picker is added here with what it picks.
std::optional<QString> whatItPicks(QWidget* picker) {
    const QString name = picker->objectName();
    if (name == QLatin1String("devicePicker")) {
        const QString card =
            within(picker, {QStringLiteral("stationMicCard"), QStringLiteral("stationSpeakerCard")});
        if (card == QLatin1String("stationMicCard")) return catalog("p.set.stationMic");
        if (card == QLatin1String("stationSpeakerCard")) return catalog("p.set.stationSpeaker");
        return std::nullopt;
    }
    static const std::map<QString, const char*> keys{
        {QStringLiteral("languagePicker"), "p.set.language"},
        {QStringLiteral("language"), "p.transcribe.language"},
        {QStringLiteral("device"), "p.console.card"},
        {QStringLiteral("rolePicker"), "p.devices.labelRole"},
        {QStringLiteral("advancePicker"), "p.setlist.upNextComputedBy"},
        {QStringLiteral("kind"), "p.devices.labelKind"},
        {QStringLiteral("target"), "p.editor.target"},
        {QStringLiteral("priority"), "p.devices.labelPriority"},
    };
    const auto found = keys.find(name);
    if (found == keys.end()) return std::nullopt;
    return catalog(found->second);
}

// The station joined to its show (the demo show: roles, groups, talk buttons, two cues, a setlist), two crew
// devices in it, two console buses on a dummy JACK server, a cue waiting for its acknowledgements; the shell
// around it in the case's language and scheme, its main window shown.
class SpokenControls : public JoinedStation, public ::testing::WithParamInterface<SpokenCase> {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        jack_ = std::make_unique<testing::JackServer>();
    }
    void TearDown() override {
        crew_.clear();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        JoinedStation::TearDown();
        jack_.reset();
    }

    MainWindow& showStation() {
        const SpokenCase& c = GetParam();
        AppModel& model = bootJoinedWithBuses();
        crew_.push_back(device("foh"));
        crew_.push_back(device("stage"));
        model.sendCue(model.show()->cues->front().id, CueKind::standby);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.lastSentAlertId().has_value(); }, kWaitMs));
        LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
        model.setPanelTheme(c.dark ? "dark" : "light");
        AppShell& shell = makeShell();
        MainWindow& window = *shell.mainWindow();
        window.resize(1280, 720);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        return window;
    }

    // Chooses `section` and waits until its page shows what the station has: both crew devices on the
    // devices page.
    QWidget* openSection(MainWindow& window, PanelSection section) {
        window.view()->choose(section);
        settle();
        if (section == PanelSection::devices) {
            const auto listed = [&] {
                return window.view()->page()->findChildren<QComboBox*>(QStringLiteral("rolePicker")).size() ==
                       2;
            };
            EXPECT_TRUE(QTest::qWaitFor(listed, kWaitMs))
                << "the devices page never listed both crew devices";
        }
        return window.view()->page();
    }

    SettingsWindow& showSettings() {
        SettingsWindow& settings = *shell_->settingsWindow();
        settings.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&settings));
        return settings;
    }
    // The pane the settings window shows: the console layer (always there, under the others) or the view
    // of the scrolling layer.
    static QWidget* shownPane(SettingsWindow& settings) {
        return settings.pane() == settings::SettingsPane::console ? settings.consoleLayer()
                                                                  : settings.paneView();
    }

    // The name of the show's role `id`.
    QString roleNameOf(const std::string& id) const {
        for (const Role& role : model_->roles())
            if (role.id == id) return QString::fromStdString(role.name);
        return {};
    }

    std::unique_ptr<testing::JackServer> jack_;
    std::vector<std::unique_ptr<CrewDevice>> crew_;
};

TEST_P(SpokenControls, EveryPickerSaysWhatItPicksAndReadsItsChoiceAsItsValue) {
    MainWindow& window = showStation();
    std::map<QString, int> seen;
    std::map<QString, QAccessibleInterface*> station;
    const auto check = [&](QWidget& root, const std::string& where) {
        for (QComboBox* combo : root.findChildren<QComboBox*>()) {
            SCOPED_TRACE(where + ": " + describe(combo));
            QAccessibleInterface* accessible = accessibleOf(combo);
            ASSERT_NE(accessible, nullptr);
            const std::optional<QString> picks = whatItPicks(combo);
            if (!picks) {
                ADD_FAILURE() << "a picker that says nothing known of what it picks";
                continue;
            }
            ++seen[combo->objectName()];
            EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
            const QString name = accessible->text(QAccessible::Name);
            // Named by what it picks, not by what it shows; the choice shown is its value.
            EXPECT_TRUE(name.startsWith(*picks)) << name.toStdString();
            EXPECT_NE(name, combo->currentText());
            EXPECT_EQ(accessible->text(QAccessible::Value), combo->currentText());
            if (combo->objectName() == QLatin1String("devicePicker")) station[*picks] = accessible;
            if (combo->objectName() == QLatin1String("rolePicker")) {
                // A device's row: the picker says whose role it picks, and reads the role as its value.
                const QString device = within(combo, {QStringLiteral("deviceRow:device-foh"),
                                                      QStringLiteral("deviceRow:device-stage")});
                ASSERT_FALSE(device.isEmpty());
                const std::string roleId = device.endsWith(QLatin1String("foh")) ? "foh" : "stage";
                EXPECT_TRUE(name.startsWith(*picks + QStringLiteral(": "))) << name.toStdString();
                EXPECT_TRUE(name.endsWith(device.mid(device.indexOf(QLatin1Char(':')) + 1)))
                    << name.toStdString();
                EXPECT_EQ(accessible->text(QAccessible::Value), roleNameOf(roleId));
                if (roleId == "foh") {
                    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("FOH"));
                }
            } else {
                EXPECT_EQ(name, *picks);
            }
        }
        // A history picker's segments read their own titles; each says what the picker picks.
        for (auto* picker : root.findChildren<history::SegmentedPicker*>()) {
            SCOPED_TRACE(where + ": " + describe(picker));
            ++seen[QStringLiteral("segments")];
            EXPECT_FALSE(picker->accessibleName().isEmpty());
            for (int i = 0; i < picker->count(); ++i) {
                EXPECT_EQ(spokenName(picker->segment(i)), picker->segment(i)->label());
                EXPECT_EQ(spokenDescription(picker->segment(i)), picker->accessibleName());
            }
        }
    };
    for (const SectionInfo& info : panelSections)
        check(*openSection(window, info.section), info.rawValue);

    SettingsWindow& settings = showSettings();
    for (const settings::SettingsPane pane : settings::allSettingsPanes) {
        settings.choosePane(pane);
        settle();
        check(*shownPane(settings), std::string(settings::rawValue(pane)));
    }

    // Every kind of picker was read, each as often as the station shows it.
    const std::map<QString, int> expected{
        {QStringLiteral("advancePicker"), 1},  {QStringLiteral("rolePicker"), 2},
        {QStringLiteral("languagePicker"), 1}, {QStringLiteral("devicePicker"), 2},
        {QStringLiteral("language"), 1},       {QStringLiteral("device"), 2},
        {QStringLiteral("segments"), 2}};
    for (const auto& [name, count] : expected)
        EXPECT_EQ(seen[name], count) << name.toStdString();
    for (const char* name : {"kind", "target", "priority"})
        EXPECT_GE(seen[QLatin1String(name)], 2) << name;
    // The microphone and the speaker pickers show the same choice and read apart.
    const QAccessibleInterface* microphone = station[catalog("p.set.stationMic")];
    const QAccessibleInterface* speaker = station[catalog("p.set.stationSpeaker")];
    ASSERT_TRUE(microphone && speaker);
    EXPECT_EQ(microphone->text(QAccessible::Value), catalog("p.set.deviceAuto"));
    EXPECT_EQ(speaker->text(QAccessible::Value), catalog("p.set.deviceAuto"));
    EXPECT_NE(microphone->text(QAccessible::Name), speaker->text(QAccessible::Name));
}

// The buttons and pickers of `root` a person sees, by what a screen reader says of them: the ones that say
// the same (name and description) as another are listed.
std::vector<std::string> readAlike(QWidget& root) {
    std::map<std::pair<QString, QString>, std::vector<QWidget*>> said;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QComboBox*>(widget)) continue;
        if (!widget->isVisibleTo(&root) || widget->focusPolicy() == Qt::NoFocus) continue;
        said[{spokenName(widget), spokenDescription(widget)}].push_back(widget);
    }
    std::vector<std::string> alike;
    for (const auto& [words, widgets] : said)
        if (widgets.size() > 1)
            alike.push_back(std::to_string(widgets.size()) + " x " + describe(widgets.front()));
    return alike;
}

// Every row of a page repeats its controls: each says whose it is, so that no two of a page read alike
// (the cue rows' Standby and GO, the devices' and buses' mute, the editor's talk-button rows of every role,
// among them each role's own "Talk to production", the setlist rows' buttons, the bus cards' controls).
TEST_P(SpokenControls, NoTwoButtonsOrPickersOfAPageOrPaneReadAlike) {
    MainWindow& window = showStation();
    for (const SectionInfo& info : panelSections) {
        QWidget* page = openSection(window, info.section);
        if (info.section == PanelSection::live) {
            // The rows the test relies on are there: both cues, both crew devices, both buses.
            EXPECT_EQ(page->findChildren<LiveButton*>(QStringLiteral("go")).size(), 2);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return page->findChildren<QWidget*>(QStringLiteral("muteDevice")).size() >= 2; },
                kWaitMs));
        }
        const std::vector<std::string> alike = readAlike(*page);
        EXPECT_TRUE(alike.empty()) << info.rawValue << ": " << ::testing::PrintToString(alike);
    }
    SettingsWindow& settings = showSettings();
    for (const settings::SettingsPane pane : settings::allSettingsPanes) {
        settings.choosePane(pane);
        settle();
        const std::vector<std::string> alike = readAlike(*shownPane(settings));
        EXPECT_TRUE(alike.empty()) << settings::rawValue(pane) << ": " << ::testing::PrintToString(alike);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpokenControls, kSpokenCases, lookCaseName);

// ---- The cue card on the live page -------------------------------------------------------------------

StageCue stageCue(std::string id, std::string label, std::string target, std::int64_t position) {
    return StageCue{std::move(id), std::move(label), std::nullopt, std::move(target), "#7C53FF",
                    false,         position};
}

// A show of two cues: one for everyone, one for the stage manager, whose name is markup as a device may
// send it.
ShowConfig twoCueShow() {
    ShowConfig show;
    show.id = "two-cues";
    show.name = "Two cues";
    show.roles = {Role{"production", "Production", "#000000", std::nullopt, std::nullopt},
                  Role{"foh", "FOH", "#3B82F6", std::nullopt, std::nullopt},
                  Role{"stage", "<b>Stage</b> manager", "#F97316", std::nullopt, std::nullopt}};
    show.cues = std::vector<StageCue>{stageCue("c-lights", "Lights up", "__all__", 0),
                                      stageCue("c-curtain", "Curtain", "stage", 1)};
    return show;
}

class SpokenCueCard : public ShellFixture, public ::testing::WithParamInterface<SpokenCase> {
protected:
    void TearDown() override {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        ShellFixture::TearDown();
    }

    // The main window on the live page over a model that shows `show`, in the case's language and scheme.
    MainWindow& showLivePage(const ShowConfig& show) {
        const SpokenCase& c = GetParam();
        AppModel& model = makeModel();
        model.setRoles(show.roles);
        model.setShow(show);
        LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
        AppShell& shell = makeShell();
        shell.applyLanguage();
        model.setPanelTheme(c.dark ? "dark" : "light");
        MainWindow& window = *shell.mainWindow();
        window.resize(1280, 720);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        return window;
    }

    CueCard* cueCard(MainWindow& window) const {
        auto* page = qobject_cast<LiveView*>(window.view()->page());
        return page ? page->cueCard() : nullptr;
    }

    static LiveButton* inRow(CueCard& card, const char* cueId, const char* which) {
        auto* row = card.findChild<QWidget*>(QStringLiteral("cueRow:") + QLatin1String(cueId));
        return row ? row->findChild<LiveButton*>(QLatin1String(which)) : nullptr;
    }
};

// What a cue row's buttons are described by: the cue's label and its target as the row shows it, each
// isolated in the sentence.
QString cueWords(const std::string& label, const QString& target) {
    return catalog("p.cards.cueOf", {{"cue", L10n::isolated(label)}, {"target", isolatedArg(target)}});
}

TEST_P(SpokenCueCard, StandbyAndGoSayTheirCueAndThePresetsTheirGroup) {
    ShowConfig show = twoCueShow();
    MainWindow& window = showLivePage(show);
    CueCard* card = cueCard(window);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());

    struct Row {
        const char* cueId;
        std::string label;
        QString target;
    };
    // Every row's buttons keep their names; their descriptions name the row's cue and whom it goes to, and
    // no two rows' read alike.
    const auto expectRows = [&](const std::vector<Row>& rows, const QString& standby, const char* when) {
        SCOPED_TRACE(when);
        std::set<QString> described;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.cueId);
            for (const char* which : {"standby", "go"}) {
                LiveButton* button = inRow(*card, row.cueId, which);
                ASSERT_NE(button, nullptr) << which;
                EXPECT_EQ(spokenName(button),
                          std::string_view(which) == "go" ? catalog("p.cards.go") : standby);
                EXPECT_EQ(spokenDescription(button), cueWords(row.label, row.target)) << which;
                EXPECT_TRUE(spokenDescription(button).contains(QString::fromStdString(row.label)));
                described.insert(spokenDescription(button));
            }
        }
        EXPECT_EQ(described.size(), rows.size());
    };
    expectRows({{"c-lights", "Lights up", catalog("p.cards.everyone")},
                {"c-curtain", "Curtain", QStringLiteral("<b>Stage</b> manager")}},
               catalog("p.cards.standby"), "as built");

    // The presets: each reads its own label, checked while chosen, and says its group.
    for (const auto& preset : CueCard::quickCountdowns()) {
        auto* button = card->findChild<LiveButton*>(QStringLiteral("preset:%1").arg(preset.seconds));
        ASSERT_NE(button, nullptr) << preset.seconds;
        EXPECT_EQ(spokenName(button), preset.label);
        EXPECT_EQ(spokenDescription(button), catalog("p.cards.standbyCountdownLabel"));
        EXPECT_EQ(readsCheckState(accessibleOf(button)), preset.seconds == 0 ? "checked" : "unchecked");
    }
    const QString pictures = QStringLiteral(OV_PICTURE_DIR "/spoken");
    EXPECT_FALSE(picture(window, pictures, QStringLiteral("live-cues-") + GetParam().name).isEmpty());

    // A countdown chosen: the Standby buttons read it, their descriptions stay.
    click(card->findChild<LiveButton*>(QStringLiteral("preset:300")));
    const QString standbyFive = catalog("p.cards.standbyWithCountdown", {{"time", "5:00"}});
    expectRows({{"c-lights", "Lights up", catalog("p.cards.everyone")},
                {"c-curtain", "Curtain", QStringLiteral("<b>Stage</b> manager")}},
               standbyFive, "with a countdown");

    // A cue renamed: its row's description follows.
    (*show.cues)[1].label = "Curtain down";
    model_->setShow(show);
    settle();
    expectRows({{"c-lights", "Lights up", catalog("p.cards.everyone")},
                {"c-curtain", "Curtain down", QStringLiteral("<b>Stage</b> manager")}},
               standbyFive, "a cue renamed");

    // The role a cue goes to renamed: the target in the description follows.
    show.roles[2].name = "Deck";
    model_->setRoles(show.roles);
    settle();
    expectRows({{"c-lights", "Lights up", catalog("p.cards.everyone")},
                {"c-curtain", "Curtain down", QStringLiteral("Deck")}},
               standbyFive, "a role renamed");
}

INSTANTIATE_TEST_SUITE_P(Cases, SpokenCueCard, kSpokenCases, lookCaseName);

} // namespace
} // namespace ov::test
