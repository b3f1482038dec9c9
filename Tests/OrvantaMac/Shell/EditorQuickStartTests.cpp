// The show editor's quick-start card over a real model and engine: a template replaces a show with only the
// production role at once and one with roles of its own after a question naming the template and the count;
// the outcome line (success, the engine's refusal, the guards) and the signals around the apply; a joined
// crew device gets the new configuration. The wizard: its summary, the steppers' range, the crew rows'
// hints. Pictures in English/dark and Hebrew/light (and Russian, whose texts run longest) with the wizard
// open.

#include "EditorTestSupport.hpp"
#include "LiveTestSupport.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVDomain/ShowTemplates.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "OVDomain/ValidationFault.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Editor/QuickStartCard.hpp"
#include "OrvantaMac/Editor/QuickStartWidgets.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {
namespace {

using editor::CountStepper;
using editor::CrewRow;
using editor::QuickStartCard;
using editor::TemplateFace;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Records each question; answers it when the test says so.
class AskingAlerts final : public AlertProvider {
public:
    void inform(Alert alert) override { informed.push_back(std::move(alert)); }
    void ask(Alert alert, std::function<void(bool)> answer) override {
        asked.push_back(std::move(alert));
        pending = std::move(answer);
    }
    // Answers the open question once.
    void answer(bool confirm) {
        ASSERT_TRUE(pending) << "no question is open";
        auto open = std::exchange(pending, {});
        open(confirm);
    }

    std::vector<Alert> asked;
    std::vector<Alert> informed;
    std::function<void(bool)> pending;
};

const ShowTemplates::Template& builtin(const std::string& id) {
    const auto& all = ShowTemplates::builtin();
    return *std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.id == id; });
}

std::set<std::string> roleIds(const std::vector<Role>& roles) {
    std::set<std::string> ids;
    for (const Role& role : roles)
        ids.insert(role.id);
    return ids;
}

// The card in a window of its own, themed and in a direction.
struct QuickStartWindow {
    QWidget window;
    QuickStartCard* card;

    explicit QuickStartWindow(AppModel& model, bool dark = true,
                              Qt::LayoutDirection direction = Qt::LeftToRight, int width = 760) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(20, 20, 20, 20);
        card = new QuickStartCard(model, &window);
        stack->addWidget(card);
        stack->addStretch(1);
        window.resize(width, 400);
        window.show();
    }

    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    void openWizard() {
        click(card->disclosure());
        ASSERT_TRUE(card->wizardOpen());
        ASSERT_TRUE(card->wizardBody()->isVisible());
    }
    void step(const std::string& musician, int times, bool up = true) {
        CountStepper* stepper = card->stepper(musician);
        ASSERT_TRUE(stepper);
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(up ? stepper->upButton() : stepper->downButton(), Qt::LeftButton);
    }
};

class EditorQuickStart : public JoinedStation {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        options_.alerts = &alerts_;
    }

    // The running show with only the production role and `extra` roles of its own, nothing aimed at others.
    void showWithRoles(const std::vector<std::string>& extra) {
        auto edit = model_->showEditBase();
        ASSERT_TRUE(edit);
        std::erase_if(edit->roles, [](const Role& r) { return r.id != "production"; });
        for (const auto& id : extra)
            edit->roles.push_back(Role{id, "Role " + id, "#3B82F6", std::nullopt, std::nullopt});
        edit->groups.clear();
        edit->buttons.clear();
        edit->cues = std::vector<StageCue>{};
        std::optional<std::optional<std::string>> failure;
        model_->applyShowEdit(*edit, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        ASSERT_EQ(model_->show()->roles.size(), extra.size() + 1);
    }

    // The engine's show, pulled now.
    const ShowConfig& pulledShow() {
        bool pulled = false;
        model_->refreshShow([&] { pulled = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return pulled; }, kWaitMs));
        return *model_->show();
    }

    // Waits for the card's outcome line.
    void waitForMessage(QuickStartCard& card) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return card.message().has_value(); }, kWaitMs));
    }

    AskingAlerts alerts_;
};

// ---- Templates
// ----------------------------------------------------------------------------------------------

TEST_F(EditorQuickStart, ATemplateReplacesAShowWithOnlyProductionAtOnce) {
    bootJoined();
    showWithRoles({});
    QuickStartWindow view(*model_);
    QSignalSpy before(view.card, &QuickStartCard::aboutToApply);
    QSignalSpy applied(view.card, &QuickStartCard::applied);
    // The model holds the new show when `applied` comes.
    std::optional<std::set<std::string>> heldWhenApplied;
    QObject::connect(view.card, &QuickStartCard::applied, view.card,
                     [&] { heldWhenApplied = roleIds(model_->show()->roles); });

    const auto& band = builtin("band-small");
    view.click(view.card->templateFace(band.id));
    EXPECT_TRUE(alerts_.asked.empty());
    EXPECT_EQ(before.count(), 1);
    waitForMessage(*view.card);
    ASSERT_FALSE(view.card->failed()) << view.card->message()->toStdString();

    const ShowTemplates::BuildResult built = ShowTemplates::build(band.blueprint);
    std::set<std::string> wanted = roleIds(built.roles);
    wanted.insert("production");
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(heldWhenApplied, wanted);
    EXPECT_EQ(roleIds(model_->show()->roles), wanted);
    EXPECT_EQ(model_->show()->setlistFields, built.setlistFields);
    EXPECT_EQ(*view.card->message(),
              catalog("p.quick.applied", {{"label", L10n::isolated(band.name)},
                                          {"roles", std::to_string(built.roles.size())},
                                          {"groups", std::to_string(built.groups.size())}}));
    EXPECT_TRUE(view.card->resultLabel()->isVisible());
    EXPECT_EQ(view.card->resultLabel()->tone(), Token::ok);
}

// The pixels of `label` with `text` in it, at the label's present size.
QImage labelPicture(OVLabel& label, const QString& text) {
    label.setText(text);
    return label.grab().toImage();
}

int pixelsApart(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int apart = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++apart;
    return apart;
}

// A template named in another language than the page's: the line reads as a sentence of the page's language,
// the name in it as its own. Read right to left from the Hebrew name, the English line would run backwards:
// "applied — 5 roles, 3 groups" first and the name last.
TEST_F(EditorQuickStart, TheResultLineReadsInThePagesLanguageWhateverTheTemplatesName) {
    bootJoined();
    showWithRoles({});
    QuickStartWindow view(*model_);
    const QString name = QString::fromUtf8("הופעה קטנה");
    const ShowTemplates::BuildResult built = ShowTemplates::build(builtin("band-small").blueprint);
    view.card->requestApply(built, name);
    waitForMessage(*view.card);
    ASSERT_FALSE(view.card->failed()) << view.card->message()->toStdString();
    const QString line = *view.card->message();
    EXPECT_EQ(line, catalog("p.quick.applied", {{"label", L10n::isolated(name.toStdString())},
                                                {"roles", std::to_string(built.roles.size())},
                                                {"groups", std::to_string(built.groups.size())}}));
    EXPECT_FALSE(line.isRightToLeft()) << "the line takes the template name's direction";

    // As painted: the line as a left-to-right sentence (a left-to-right mark before it), not as one read
    // from the Hebrew name.
    OVLabel& label = *view.card->resultLabel();
    settleLayouts();
    const QImage shown = label.grab().toImage();
    const QString plain = catalog("p.quick.applied", {{"label", name.toStdString()},
                                                      {"roles", std::to_string(built.roles.size())},
                                                      {"groups", std::to_string(built.groups.size())}});
    const QImage sentence = labelPicture(label, QChar(0x200E) + plain);
    const QImage backwards = labelPicture(label, plain);
    ASSERT_NE(sentence, backwards);
    EXPECT_LT(pixelsApart(shown, sentence), pixelsApart(shown, backwards));
}

TEST_F(EditorQuickStart, AShowWithRolesOfItsOwnIsReplacedOnlyAfterTheQuestion) {
    bootJoined();
    showWithRoles({"r1", "r2", "r3"});
    const ShowConfig kept = *model_->show();
    QuickStartWindow view(*model_);
    QSignalSpy before(view.card, &QuickStartCard::aboutToApply);
    QSignalSpy applied(view.card, &QuickStartCard::applied);
    const auto& conference = builtin("conference");

    view.click(view.card->templateFace(conference.id));
    ASSERT_EQ(alerts_.asked.size(), 1u);
    EXPECT_EQ(qs(alerts_.asked[0].text), QuickStartCard::confirmTitle(qs(conference.name), 3));
    EXPECT_NE(alerts_.asked[0].text.find("3"), std::string::npos);
    EXPECT_NE(alerts_.asked[0].text.find(conference.name), std::string::npos);
    EXPECT_EQ(alerts_.asked[0].confirm, L10n::t("p.quick.replace"));
    EXPECT_EQ(alerts_.asked[0].cancel, L10n::t("p.common.cancel"));
    EXPECT_TRUE(alerts_.asked[0].destructive);

    // Cancelled: nothing is sent and nothing is said.
    alerts_.answer(false);
    QTest::qWait(0);
    EXPECT_EQ(before.count(), 0);
    EXPECT_FALSE(view.card->message());
    EXPECT_EQ(roleIds(pulledShow().roles), roleIds(kept.roles));

    view.click(view.card->templateFace(conference.id));
    ASSERT_EQ(alerts_.asked.size(), 2u);
    alerts_.answer(true);
    EXPECT_EQ(before.count(), 1);
    waitForMessage(*view.card);
    ASSERT_FALSE(view.card->failed()) << view.card->message()->toStdString();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_FALSE(roleIds(model_->show()->roles).contains("r1"));
}

// Without a show the card says so and asks nothing; without an engine the model's refusal is the reason.
TEST_F(EditorQuickStart, TheGuardsReportWithoutSendingAnything) {
    struct Case {
        const char* name;
        bool withShow;
        QString expected;
    };
    const std::vector<Case> cases{
        {"NoShow", false, catalog("p.quick.showNotLoaded")},
        {"ServerNotUp", true, withDetail(catalog("p.quick.serverRejected"), catalog("p.app.serverNotUp"))},
    };
    for (const auto& c : cases) {
        model_.reset();
        AppModel& model = makeModel();
        if (c.withShow) model.setShow(ShowDefaults::demoShow());
        QuickStartWindow view(model);
        QSignalSpy applied(view.card, &QuickStartCard::applied);
        // The show's own roles would ask first: answer yes.
        const std::size_t askedBefore = alerts_.asked.size();
        view.click(view.card->templateFace("rehearsal"));
        if (alerts_.pending) alerts_.answer(true);
        EXPECT_EQ(alerts_.asked.size() - askedBefore, c.withShow ? 1u : 0u) << c.name;
        waitForMessage(*view.card);
        EXPECT_EQ(*view.card->message(), c.expected) << c.name;
        EXPECT_TRUE(view.card->failed()) << c.name;
        EXPECT_EQ(view.card->resultLabel()->tone(), Token::danger) << c.name;
        EXPECT_EQ(applied.count(), 0) << c.name;
    }
}

// The demo show's encore cue is aimed at the stage role: a lineup without it is refused by the engine, and
// the card says why in the engine's words.
TEST_F(EditorQuickStart, ALineupTheEngineRefusesShowsItsReason) {
    bootJoined();
    const ShowConfig demo = *model_->show();
    QuickStartWindow view(*model_);
    QSignalSpy applied(view.card, &QuickStartCard::applied);
    view.openWizard();
    view.step("guitar", 2);
    view.click(view.card->createButton());
    ASSERT_EQ(alerts_.asked.size(), 1u);
    EXPECT_EQ(qs(alerts_.asked[0].text), QuickStartCard::confirmTitle(catalog("p.quick.wizardName"), 3));
    EXPECT_TRUE(alerts_.asked[0].destructive);
    alerts_.answer(true);
    waitForMessage(*view.card);

    std::string reason;
    try {
        ShowValidation::validate(
            ShowTemplates::apply(ShowTemplates::build(view.card->currentBlueprint()), demo));
    } catch (const ValidationFault& fault) {
        reason = fault.message;
    }
    ASSERT_FALSE(reason.empty()) << "the lineup was expected to fail validation";
    // The card's sentence, and the engine's reason on a line of its own, never inside the sentence.
    EXPECT_EQ(*view.card->message(), catalog("p.quick.serverRejected") + QLatin1Char('\n') + QChar(0x2068) +
                                         QString::fromStdString(reason) + QChar(0x2069));
    EXPECT_TRUE(view.card->failed());
    EXPECT_EQ(view.card->resultLabel()->tone(), Token::danger);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(roleIds(pulledShow().roles), roleIds(demo.roles));
}

// A crew device in a role the lineup keeps runs the new show; the wizard's label names the outcome.
TEST_F(EditorQuickStart, AJoinedCrewDeviceGetsTheNewConfiguration) {
    bootJoined();
    auto crew = device("foh");
    QuickStartWindow view(*model_);
    QSignalSpy applied(view.card, &QuickStartCard::applied);
    view.openWizard();
    view.step("guitar", 2);
    view.click(view.card->crewRow("foh"));
    view.click(view.card->crewRow("stage"));
    view.click(view.card->createButton());
    ASSERT_EQ(alerts_.asked.size(), 1u);
    alerts_.answer(true);

    const ShowTemplates::BuildResult built = ShowTemplates::build(view.card->currentBlueprint());
    std::optional<ServerMessage> config;
    while ((config = crew->next(ServerMessage::Case::configSync))) {
        if (roleIds(config->as<ClientConfig>()->roles).contains("guitar-1")) break;
    }
    ASSERT_TRUE(config) << "the device never got the new configuration";
    EXPECT_EQ(config->as<ClientConfig>()->reason, ConfigSyncReason::update);
    waitForMessage(*view.card);
    ASSERT_FALSE(view.card->failed()) << view.card->message()->toStdString();
    EXPECT_EQ(*view.card->message(),
              catalog("p.quick.applied", {{"label", L10n::isolated(L10n::t("p.quick.wizardName"))},
                                          {"roles", std::to_string(built.roles.size())},
                                          {"groups", std::to_string(built.groups.size())}}));
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(roleIds(config->as<ClientConfig>()->roles), roleIds(model_->show()->roles));
    // The wizard keeps its choices for another go.
    EXPECT_TRUE(view.card->wizardOpen());
    EXPECT_EQ(view.card->stepper("guitar")->value(), 2);
    EXPECT_EQ(view.card->crew(), (std::set<std::string>{"foh", "stage"}));
}

// ---- Wizard
// -------------------------------------------------------------------------------------------------

TEST_F(EditorQuickStart, TheWizardSummarisesWhatItWillCreate) {
    QtWarnings warnings;
    AppModel& model = makeModel();
    QuickStartWindow view(model);
    EXPECT_FALSE(view.card->wizardBody()->isVisible());
    view.openWizard();

    // Nothing picked: the muted hint and no create.
    EXPECT_EQ(view.card->summaryLabel()->text(), catalog("p.quick.pickAtLeastOne"));
    EXPECT_EQ(view.card->summaryLabel()->tone(), Token::muted);
    EXPECT_FALSE(view.card->createButton()->isEnabled());

    // The steppers stop at 0 and 12.
    CountStepper* guitar = view.card->stepper("guitar");
    view.step("guitar", 1, false);
    EXPECT_EQ(guitar->value(), 0);
    EXPECT_FALSE(guitar->downButton()->isEnabled());
    view.step("guitar", 13);
    EXPECT_EQ(guitar->value(), 12);
    EXPECT_EQ(view.card->counts().at("guitar"), 12);
    EXPECT_FALSE(guitar->upButton()->isEnabled());
    EXPECT_EQ(guitar->valueLabel()->text(), QStringLiteral("12"));
    EXPECT_FALSE(guitar->valueLabel()->isElided());
    view.step("guitar", 10, false);

    view.click(view.card->crewRow("foh"));
    view.click(view.card->crewRow("stage"));
    EXPECT_EQ(view.card->summaryLabel()->text(),
              catalog("p.quick.willCreate", {{"roles", "4"}, {"groups", "3"}, {"columns", "3"}}));
    EXPECT_EQ(view.card->summaryLabel()->tone(), Token::text);
    EXPECT_TRUE(view.card->createButton()->isEnabled());
    EXPECT_EQ(view.card->currentBlueprint(),
              (ShowTemplates::Blueprint{{{"guitar", 2}}, {"foh", "stage"}, {}, {}}));

    // Back to 0: out of the blueprint, still in the counts.
    view.step("guitar", 2, false);
    EXPECT_EQ(view.card->counts().at("guitar"), 0);
    EXPECT_TRUE(view.card->currentBlueprint().musicians.empty());
    // Unticking takes the entry out.
    view.click(view.card->crewRow("stage"));
    EXPECT_EQ(view.card->currentBlueprint().crew, std::vector<std::string>{"foh"});
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// A screen reader opens the wizard and ticks crew through the controls' accessibility actions, which send no
// click: the card follows each turn (the wizard shown, the crew in the lineup), and the control reads
// checked exactly when the card holds it.
TEST_F(EditorQuickStart, AScreenReadersToggleOpensTheWizardAndTicksCrewAndTheControlReadsAsTheCard) {
    struct Case {
        const char* name;
        // The crew row turned; none: the disclosure.
        const char* crewId;
        int toggles;
    };
    const Case cases[] = {
        {"the wizard opened", nullptr, 1},
        {"the wizard opened and closed again", nullptr, 2},
        {"crew ticked", "foh", 1},
        {"crew ticked and unticked again", "stage", 2},
    };
    QtWarnings warnings;
    AppModel& model = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickStartWindow view(model);
        if (c.crewId) view.openWizard();
        QAbstractButton* control =
            c.crewId ? static_cast<QAbstractButton*>(view.card->crewRow(c.crewId)) : view.card->disclosure();
        ASSERT_NE(control, nullptr);
        ASSERT_FALSE(readsChecked(control));
        for (int turn = 1; turn <= c.toggles; ++turn) {
            SCOPED_TRACE(turn);
            toggleAccessibly(control);
            const bool on = turn % 2 == 1;
            EXPECT_EQ(readsChecked(control), on);
            if (c.crewId) {
                EXPECT_EQ(view.card->currentBlueprint().crew,
                          on ? std::vector<std::string>{c.crewId} : std::vector<std::string>{});
                EXPECT_EQ(view.card->createButton()->isEnabled(), on);
            } else {
                EXPECT_EQ(view.card->wizardOpen(), on);
                EXPECT_EQ(view.card->wizardBody()->isVisible(), on);
            }
        }
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(EditorQuickStart, EveryCrewRowButTheStageManagersBringsASetlistColumn) {
    AppModel& model = makeModel();
    QuickStartWindow view(model);
    for (const auto& entry : ShowTemplates::crewCatalog()) {
        CrewRow* row = view.card->crewRow(entry.id);
        ASSERT_TRUE(row) << entry.id;
        EXPECT_EQ(row->hint(), entry.id == "stage" ? QString() : catalog("p.quick.plusSetlistColumn"))
            << entry.id;
        EXPECT_EQ(row->name(), qs(entry.name));
        EXPECT_FALSE(row->accessibleName().isEmpty());
    }
    EXPECT_EQ(view.card->crewRow("foh")->accessibleName(), qs(ShowTemplates::crewCatalog().front().name) +
                                                               QLatin1Char(' ') +
                                                               catalog("p.quick.plusSetlistColumn"));
}

// ---- Pictures
// -----------------------------------------------------------------------------------------------

struct EditorQuickStartPictureCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

class EditorQuickStartPictures : public EditorQuickStart,
                                 public ::testing::WithParamInterface<EditorQuickStartPictureCase> {};

TEST_P(EditorQuickStartPictures, WizardOpenWithAResult) {
    AppModel& model = makeModel();
    // After the model, which reads the panel language from the settings.
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    model.setShow(ShowDefaults::demoShow());
    // The narrowest the editor's column gets in the main window.
    QuickStartWindow view(model, GetParam().dark, GetParam().direction, 640);
    view.openWizard();
    view.step("guitar", 2);
    view.step("vocals", 12);
    view.click(view.card->crewRow("foh"));
    view.click(view.card->crewRow("stage"));
    view.click(view.card->templateFace("band-full"));
    if (alerts_.pending) alerts_.answer(true);
    waitForMessage(*view.card);
    EXPECT_TRUE(settleLayouts(view.window));
    view.window.resize(view.window.width(), view.window.sizeHint().height());
    EXPECT_TRUE(settleLayouts(view.window));

    // Everything fits: the summary is never cut, the crew rows and the steppers get their width.
    EXPECT_FALSE(view.card->summaryLabel()->isElided());
    EXPECT_FALSE(view.card->resultLabel()->isElided());
    for (const auto& entry : ShowTemplates::crewCatalog()) {
        CrewRow* row = view.card->crewRow(entry.id);
        EXPECT_GE(row->width(), row->sizeHint().width()) << entry.id;
    }
    for (const auto& entry : ShowTemplates::musicianCatalog()) {
        CountStepper* stepper = view.card->stepper(entry.id);
        EXPECT_FALSE(stepper->valueLabel()->isElided()) << entry.id;
        EXPECT_GE(stepper->width(), stepper->sizeHint().width()) << entry.id;
    }
    // Leading is the right edge of a right-to-left page.
    const QRect face = view.card->templateFace("band-full")->geometry();
    const QRect other = view.card->templateFace("band-small")->geometry();
    EXPECT_EQ(face.y(), other.y());
    EXPECT_EQ(face.x() > other.x(), GetParam().direction == Qt::RightToLeft);
    EXPECT_FALSE(picture(view.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("editor-quickstart-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, EditorQuickStartPictures,
    ::testing::Values(EditorQuickStartPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      EditorQuickStartPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      EditorQuickStartPictureCase{"ru_light", AppLocale::ru, false, Qt::LeftToRight}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
