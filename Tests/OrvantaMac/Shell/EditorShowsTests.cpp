// The show editor's shows manager over a real model, engine and store on free loopback ports: the stored
// shows and the operations on them (a new show, activation and deletion in two steps, rename), the user's
// templates, and the system backup and restore through files the test chooses. Also when the card tells the
// editor to save first and to take the switched show, and pictures in English/dark and Hebrew/light.

#include "EditorTestSupport.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/TOVXContainer.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using editor::CapsuleTag;
using editor::ShowsManagerCard;
using editor::TwoStepButton;
using live::LiveButton;

// The card on a window of its own, at the width of the editor's column.
struct Host {
    QWidget window;
    ShowsManagerCard* card;

    explicit Host(AppModel& model, bool dark = true, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(20, 20, 20, 20);
        card = new ShowsManagerCard(model, &window, apartClock());
        stack->addWidget(card);
        stack->addStretch(1);
        window.resize(1040, 900);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget* showRow(const std::string& id) const { return card->showRow(id); }
    template <class T = LiveButton>
    T* inRow(QWidget* row, const char* name) const {
        return row ? row->findChild<T*>(QLatin1String(name)) : nullptr;
    }
};

// When the card's two signals came, with the model's show at that moment.
struct SwitchLog {
    QElapsedTimer clock;
    std::vector<qint64> aboutToSwitch;
    std::vector<qint64> switched;
    std::vector<std::optional<ShowConfig>> showAtSwitch;

    SwitchLog(ShowsManagerCard& card, AppModel& model) {
        clock.start();
        QObject::connect(&card, &ShowsManagerCard::aboutToSwitch, &card,
                         [this] { aboutToSwitch.push_back(clock.elapsed()); });
        QObject::connect(&card, &ShowsManagerCard::showSwitched, &card, [this, &model] {
            switched.push_back(clock.elapsed());
            showAtSwitch.push_back(model.show());
        });
    }
};

class EditorShows : public JoinedStation {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        options_.fileDialogs = &dialogs_;
    }

    // The model booted without its own station.
    AppModel& boot() {
        AppModel& model = makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        requireBooted(QTest::qWaitFor([&] { return finished; }, kWaitMs), "the boot never finished");
        requireBooted(QTest::qWaitFor([&] { return model.show().has_value(); }, kWaitMs), "no running show");
        return model;
    }

    void waitFor(const std::function<bool()>& condition, const char* what) {
        EXPECT_TRUE(QTest::qWaitFor(condition, kWaitMs)) << "never: " << what;
    }

    // Runs a model command and waits for its completion; fails on a failure text.
    template <class Command>
    void run(Command command) {
        std::optional<std::optional<std::string>> outcome;
        command([&](std::optional<std::string> failure) { outcome = std::move(failure); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
        ASSERT_FALSE(*outcome) << **outcome;
    }

    const ShowEngine::ShowSummary* summary(const std::string& id) const {
        for (const auto& s : model_->showSummaries())
            if (s.id == id) return &s;
        return nullptr;
    }
    std::optional<std::string> activeId() const {
        for (const auto& s : model_->showSummaries())
            if (s.isActive) return s.id;
        return std::nullopt;
    }
    // Makes a show named `name` (it runs then) and returns its id.
    std::string makeShow(const std::string& name) {
        run([&](auto done) { model_->createShow(name, done); });
        bool listed = false;
        model_->refreshShows([&] { listed = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return listed; }, kWaitMs));
        return model_->show() ? model_->show()->id : std::string();
    }

    QTemporaryDir files_;
    TestDialogs dialogs_;
};

// ---- Lists -----------------------------------------------------------------------------------------------

TEST_F(EditorShows, WithoutShowsOrTemplatesTheEntriesTheSystemRowAndTheHintsStillShow) {
    // Not booted: the model has no lists.
    AppModel& model = makeModel();
    Host host(model);
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.card->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^showRow:"))).isEmpty());
    EXPECT_TRUE(
        host.card->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^templateRow:"))).isEmpty());
    for (QWidget* control :
         {static_cast<QWidget*>(host.card->newShowField()), static_cast<QWidget*>(host.card->newShowButton()),
          static_cast<QWidget*>(host.card->backupButton()), static_cast<QWidget*>(host.card->restoreButton()),
          static_cast<QWidget*>(host.card->templateNameField()),
          static_cast<QWidget*>(host.card->saveTemplateButton())})
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
    EXPECT_FALSE(host.card->systemMessageLabel()->isVisible());
    QStringList shown;
    for (OVLabel* label : host.card->findChildren<OVLabel*>())
        if (label->isVisible()) shown << label->text();
    for (const char* key :
         {"p.shows.title", "p.shows.autoBackupHint", "p.shows.templates", "p.shows.templatesHint"})
        EXPECT_TRUE(shown.contains(catalog(key))) << key;
    // Every control has a name a screen reader says.
    expectNamedControls(*host.card);
}

TEST_F(EditorShows, ANewShowWithAnEmptyNameRunsUnderTheDefaultNameAndTheEditorHearsOnceItWasPulled) {
    AppModel& model = boot();
    Host host(model);
    SwitchLog log(*host.card, model);
    waitFor([&] { return !model.showSummaries().empty() && host.showRow(model.showSummaries()[0].id); },
            "the stored show's row");
    const std::string before = model.show()->id;

    host.card->newShowButton()->click();
    // The editor saves first: told at once, before anything came back.
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
    EXPECT_TRUE(log.switched.empty());
    waitFor([&] { return !log.switched.empty(); }, "showSwitched");
    EXPECT_GE(log.switched[0] - log.aboutToSwitch[0], ShowsManagerCard::switchDelayMs);
    // The model already holds the new show when the editor is told.
    ASSERT_TRUE(log.showAtSwitch[0]);
    EXPECT_NE(log.showAtSwitch[0]->id, before);
    EXPECT_EQ(log.showAtSwitch[0]->name, "מופע חדש");
    // A row put into the list shows on a later turn of the event loop (as Qt shows a widget a layout took
    // in).
    waitFor(
        [&] {
            QWidget* listed = activeId() == log.showAtSwitch[0]->id ? host.showRow(*activeId()) : nullptr;
            return listed && listed->isVisible();
        },
        "the new show listed as active");
    QWidget* row = host.showRow(*activeId());
    ASSERT_TRUE(row);
    EXPECT_TRUE(host.inRow<CapsuleTag>(row, "activeTag")->isVisible());
    EXPECT_EQ(host.inRow<OVLabel>(row, "name")->text(), QStringLiteral("מופע חדש"));
    EXPECT_TRUE(host.inRow<OVLabel>(row, "name")->font().bold());
    // The active show can be duplicated and renamed, not activated or deleted.
    EXPECT_FALSE(host.inRow(row, "activate")->isVisible());
    EXPECT_FALSE(host.inRow(row, "delete")->isVisible());
    EXPECT_TRUE(host.inRow(row, "duplicate")->isVisible());
    EXPECT_TRUE(host.inRow(row, "rename")->isVisible());
    EXPECT_FALSE(host.inRow<CapsuleTag>(host.showRow(before), "activeTag")->isVisible());
    EXPECT_TRUE(host.card->newShowField()->text().isEmpty());

    // A name of spaces goes out as typed; the engine names the show as it sees fit.
    QTest::keyClicks(host.card->newShowField(), QStringLiteral("  "));
    host.card->newShowButton()->click();
    waitFor([&] { return log.switched.size() == 2; }, "the second showSwitched");
    EXPECT_EQ(log.aboutToSwitch.size(), 2u);
    EXPECT_GE(log.switched[1] - log.aboutToSwitch[1], ShowsManagerCard::switchDelayMs);
    // Return in the new-show field does nothing.
    QTest::keyClicks(host.card->newShowField(), QStringLiteral("Gala"));
    QTest::keyClick(host.card->newShowField(), Qt::Key_Return);
    EXPECT_EQ(log.aboutToSwitch.size(), 2u);
    EXPECT_EQ(host.card->newShowField()->text(), QStringLiteral("Gala"));
}

TEST_F(EditorShows, ActivateAndDeleteAskFirstWithOnePendingQuestionEachThatMovesBetweenRows) {
    AppModel& model = boot();
    const std::string first = model.show()->id;
    const std::string a = makeShow("A");
    const std::string b = makeShow("B");
    Host host(model);
    SwitchLog log(*host.card, model);
    waitFor([&] { return host.showRow(first) && host.showRow(a) && host.showRow(b); }, "three rows");
    // Rows in the model's order.
    std::vector<QWidget*> rows;
    for (const auto& s : model.showSummaries())
        rows.push_back(host.showRow(s.id));
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1]->y(), rows[i]->y());

    auto* activateFirst = host.inRow<TwoStepButton>(host.showRow(first), "activate");
    auto* activateA = host.inRow<TwoStepButton>(host.showRow(a), "activate");
    auto* deleteA = host.inRow<TwoStepButton>(host.showRow(a), "delete");
    activateFirst->click();
    EXPECT_TRUE(activateFirst->isArmed());
    EXPECT_EQ(activateFirst->label(), catalog("p.shows.activateConfirm"));
    EXPECT_EQ(activateFirst->look(), LiveButton::Look::prominent);
    EXPECT_EQ(activateFirst->tint(), Token::warnStrong);
    EXPECT_TRUE(log.aboutToSwitch.empty());
    deleteA->click();
    EXPECT_EQ(deleteA->label(), catalog("p.shows.deleteConfirm"));
    EXPECT_EQ(deleteA->tint(), Token::dangerStrong);

    // The question moves to A; A's pending delete stays.
    activateA->click();
    EXPECT_FALSE(activateFirst->isArmed());
    EXPECT_EQ(activateFirst->label(), catalog("p.shows.activate"));
    EXPECT_EQ(activateFirst->look(), LiveButton::Look::bordered);
    EXPECT_TRUE(activateA->isArmed());
    EXPECT_TRUE(deleteA->isArmed());
    EXPECT_TRUE(log.aboutToSwitch.empty());
    // A list refresh keeps both questions.
    bool listed = false;
    model.refreshShows([&] { listed = true; });
    waitFor([&] { return listed; }, "the list");
    EXPECT_TRUE(activateA->isArmed());
    EXPECT_TRUE(deleteA->isArmed());

    activateA->click();
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
    EXPECT_FALSE(activateA->isArmed());
    waitFor([&] { return !log.switched.empty(); }, "showSwitched");
    EXPECT_GE(log.switched[0] - log.aboutToSwitch[0], ShowsManagerCard::switchDelayMs);
    ASSERT_TRUE(log.showAtSwitch[0]);
    EXPECT_EQ(log.showAtSwitch[0]->id, a);
    waitFor([&] { return activeId() == a; }, "A listed as active");
    EXPECT_FALSE(activateA->isVisible());
    EXPECT_FALSE(deleteA->isVisible());

    // The second click of a delete deletes; the row goes with the show.
    auto* deleteB = host.inRow<TwoStepButton>(host.showRow(b), "delete");
    deleteB->click();
    deleteB->click();
    waitFor([&] { return summary(b) == nullptr && host.showRow(b) == nullptr; }, "B deleted");
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
}

TEST_F(EditorShows, RenameKeepsItsFieldThroughListRefreshesAndCommitsOnReturn) {
    AppModel& model = boot();
    const std::string first = model.show()->id;
    const std::string other = makeShow("Other");
    Host host(model);
    SwitchLog log(*host.card, model);
    waitFor([&] { return host.showRow(first) && host.showRow(other); }, "two rows");
    QWidget* row = host.showRow(first);
    const std::string storedName = summary(first)->name;

    host.inRow(row, "rename")->click();
    auto* field = host.inRow<QLineEdit>(row, "renameField");
    ASSERT_TRUE(field->isVisible());
    EXPECT_TRUE(host.inRow(row, "save")->isVisible());
    EXPECT_FALSE(host.inRow<OVLabel>(row, "name")->isVisible());
    EXPECT_EQ(field->text().toStdString(), storedName);
    EXPECT_TRUE(field->hasFocus());
    field->clear();
    QTest::keyClicks(field, QStringLiteral("Gala"));

    // The list changes under the field (a duplicate joins it): the same field, its text and focus stay.
    host.inRow(host.showRow(other), "duplicate")->click();
    const std::size_t count = model.showSummaries().size();
    waitFor([&] { return model.showSummaries().size() == count + 1; }, "the duplicate listed");
    EXPECT_EQ(host.showRow(first), row);
    EXPECT_EQ(host.inRow<QLineEdit>(row, "renameField"), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("Gala"));
    EXPECT_TRUE(log.aboutToSwitch.empty());
    QTest::keyClicks(field, QStringLiteral(" 2"));

    // Clicking Rename again puts the stored name back.
    host.inRow(row, "rename")->click();
    EXPECT_EQ(field->text().toStdString(), storedName);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("Gala 2"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
    EXPECT_FALSE(field->isVisible());
    waitFor([&] { return summary(first) && summary(first)->name == "Gala 2"; }, "the new name listed");
    waitFor([&] { return log.switched.size() == 1; }, "showSwitched");
    EXPECT_EQ(host.inRow<OVLabel>(row, "name")->text(), QStringLiteral("Gala 2"));

    // A name of spaces: the engine keeps the old name, the card still leaves rename mode and reports.
    host.inRow(row, "rename")->click();
    field->clear();
    QTest::keyClicks(field, QStringLiteral("   "));
    host.inRow(row, "save")->click();
    EXPECT_FALSE(field->isVisible());
    waitFor([&] { return log.switched.size() == 2; }, "the second showSwitched");
    EXPECT_EQ(summary(first)->name, "Gala 2");

    // Rename mode moves to another row and drops the unsaved text.
    host.inRow(row, "rename")->click();
    QTest::keyClicks(field, QStringLiteral("unsaved"));
    host.inRow(host.showRow(other), "rename")->click();
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(host.inRow<QLineEdit>(host.showRow(other), "renameField")->isVisible());
    EXPECT_EQ(log.aboutToSwitch.size(), 2u);
}

// The card's controls in the window's keyboard order, named by their row ("showRow:s1/delete").
QStringList keyboardOrder(QWidget& window) {
    QStringList order;
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) {
            const QWidget* row = w->parentWidget();
            const bool inRow = row && (row->objectName().startsWith(QStringLiteral("showRow:")) ||
                                       row->objectName().startsWith(QStringLiteral("templateRow:")));
            order << (inRow ? row->objectName() + QLatin1Char('/') : QString()) + w->objectName();
        }
    return order;
}

TEST_F(EditorShows, TabFollowsTheScreenAlsoThroughRowsAddedLater) {
    AppModel& model = makeModel();
    model.setShowSummaries({{"s1", "One", "", true}, {"s2", "Two", "", false}});
    model.setUserTemplates({{"t1", "Band", "{}", ""}});
    Host host(model);
    // The next card of the window, made after this one.
    auto* next = new QLineEdit(&host.window);
    next->setObjectName(QStringLiteral("nextCard"));
    host.window.layout()->addWidget(next);

    const auto expected = [&] {
        QStringList order;
        for (const auto& s : model.showSummaries())
            for (const char* control : {"renameField", "save", "activate", "duplicate", "rename", "delete"})
                order << QStringLiteral("showRow:%1/%2")
                             .arg(QString::fromStdString(s.id), QLatin1String(control));
        order << QStringLiteral("newShowField") << QStringLiteral("newShowButton")
              << QStringLiteral("backupButton") << QStringLiteral("restoreButton");
        for (const auto& t : model.userTemplates())
            for (const char* control : {"fromTemplate", "delete"})
                order << QStringLiteral("templateRow:%1/%2")
                             .arg(QString::fromStdString(t.id), QLatin1String(control));
        order << QStringLiteral("templateNameField") << QStringLiteral("saveTemplateButton")
              << QStringLiteral("nextCard");
        return order;
    };
    EXPECT_EQ(keyboardOrder(host.window).join(QLatin1Char(' ')).toStdString(),
              expected().join(QLatin1Char(' ')).toStdString());

    // Rows made now, one between the others and one first, take their places on screen and in the card.
    model.setShowSummaries({{"s1", "One", "", true}, {"s3", "Three", "", false}, {"s2", "Two", "", false}});
    model.setUserTemplates({{"t0", "Choir", "{}", ""}, {"t1", "Band", "{}", ""}});
    QCoreApplication::processEvents();
    EXPECT_EQ(keyboardOrder(host.window).join(QLatin1Char(' ')).toStdString(),
              expected().join(QLatin1Char(' ')).toStdString());

    // Tab itself walks on from the last template row to its field.
    host.inRow(host.card->templateRow("t1"), "delete")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), host.card->templateNameField());
}

TEST_F(EditorShows, ARowsControlsTellAScreenReaderWhichShowOrTemplateTheyActOn) {
    AppModel& model = makeModel();
    model.setShowSummaries({{"s1", "One", "", true}, {"s2", "Two", "", false}});
    model.setUserTemplates({{"t1", "Band", "{}", ""}});
    Host host(model);
    const struct {
        QWidget* row;
        std::vector<const char*> controls;
        const char* name;
    } cases[] = {
        {host.showRow("s1"), {"renameField", "save", "activate", "duplicate", "rename", "delete"}, "One"},
        {host.showRow("s2"), {"renameField", "save", "activate", "duplicate", "rename", "delete"}, "Two"},
        {host.card->templateRow("t1"), {"fromTemplate", "delete"}, "Band"},
    };
    for (const auto& c : cases)
        for (const char* control : c.controls) {
            QWidget* widget = host.inRow<QWidget>(c.row, control);
            ASSERT_TRUE(widget) << control;
            EXPECT_EQ(widget->accessibleDescription(), QLatin1String(c.name)) << c.name << " " << control;
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << c.name << " " << control;
        }
    // A new name reaches the controls.
    model.setShowSummaries({{"s1", "One", "", true}, {"s2", "Gala", "", false}});
    EXPECT_EQ(host.inRow(host.showRow("s2"), "activate")->accessibleDescription(), QStringLiteral("Gala"));
    EXPECT_EQ(host.inRow<QLineEdit>(host.showRow("s2"), "renameField")->accessibleDescription(),
              QStringLiteral("Gala"));
}

TEST_F(EditorShows, RefusedShowAndTemplateOperationsSayWhyOnTheMessageLine) {
    AppModel& model = boot();
    Host host(model);
    SwitchLog log(*host.card, model);
    waitFor([&] { return !model.showSummaries().empty() && host.showRow(model.showSummaries()[0].id); },
            "the stored show's row");
    const auto refused = [&](const QString& reason) {
        waitFor([&] { return host.card->systemMessage().has_value(); }, "the refusal");
        ASSERT_TRUE(host.card->systemMessage());
        EXPECT_EQ(*host.card->systemMessage(), reason);
        EXPECT_TRUE(host.card->systemFailed());
        EXPECT_TRUE(host.card->systemMessageLabel()->isVisible());
        EXPECT_EQ(host.card->systemMessageLabel()->tone(), Token::danger);
    };

    // A show named with spaces only: the engine refuses it; the editor still takes the show that runs.
    QTest::keyClicks(host.card->newShowField(), QStringLiteral("   "));
    host.card->newShowButton()->click();
    refused(QString::fromUtf8("למופע חייבים להיות מזהה ושם"));
    waitFor([&] { return log.switched.size() == 1; }, "showSwitched after the refusal");

    // A template that is gone from the store meanwhile.
    std::vector<ShowStore::UserTemplate> templates = model.userTemplates();
    templates.push_back({"gone-template", "Gone", "{}", ""});
    model.setUserTemplates(templates);
    host.inRow(host.card->templateRow("gone-template"), "fromTemplate")->click();
    // The click takes the previous message away.
    EXPECT_FALSE(host.card->systemMessage());
    refused(catalog("p.editor.saveFailed"));
    waitFor([&] { return log.switched.size() == 2; }, "showSwitched after the second refusal");

    // A show that is gone from the store meanwhile.
    std::vector<ShowEngine::ShowSummary> shows = model.showSummaries();
    shows.push_back({"gone-show", "Gone", "", false});
    model.setShowSummaries(shows);
    host.inRow(host.showRow("gone-show"), "duplicate")->click();
    EXPECT_FALSE(host.card->systemMessage());
    refused(catalog("p.editor.saveFailed"));

    // An operation that succeeds leaves the line empty.
    QTest::keyClicks(host.card->newShowField(), QStringLiteral("Fine"));
    host.card->newShowButton()->click();
    waitFor([&] { return log.switched.size() == 3; }, "showSwitched after the new show");
    EXPECT_FALSE(host.card->systemMessage());
    EXPECT_FALSE(host.card->systemMessageLabel()->isVisible());
    EXPECT_EQ(model.show()->name, "Fine");
}

TEST_F(EditorShows, ARefusedActivationSaysWhy) {
    // Without a running engine every operation is refused.
    AppModel& model = makeModel();
    model.setShowSummaries({{"s1", "One", "", true}, {"s2", "Two", "", false}});
    Host host(model);
    SwitchLog log(*host.card, model);
    auto* activate = host.inRow<TwoStepButton>(host.showRow("s2"), "activate");
    activate->click();
    activate->click();
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
    waitFor([&] { return host.card->systemMessage().has_value(); }, "the refusal");
    EXPECT_EQ(*host.card->systemMessage(), catalog("p.app.serverNotUp"));
    EXPECT_TRUE(host.card->systemFailed());
    EXPECT_EQ(host.card->systemMessageLabel()->tone(), Token::danger);
    waitFor([&] { return log.switched.size() == 1; }, "showSwitched after the refusal");
}

TEST_F(EditorShows, TemplatesAreSavedFromTheRunningShowStartNewShowsAndAreDeletedInTwoSteps) {
    AppModel& model = boot();
    const std::string showName = model.show()->name;
    Host host(model);
    SwitchLog log(*host.card, model);

    // An empty name: the template is named after the running show.
    host.card->saveTemplateButton()->click();
    EXPECT_TRUE(host.card->templateNameField()->text().isEmpty());
    waitFor([&] { return model.userTemplates().size() == 1; }, "the template listed");
    const ShowStore::UserTemplate saved = model.userTemplates()[0];
    EXPECT_EQ(saved.name, showName);
    QWidget* row = host.card->templateRow(saved.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(host.inRow<OVLabel>(row, "name")->text().toStdString(), showName);
    EXPECT_TRUE(log.aboutToSwitch.empty());

    QTest::keyClicks(host.card->templateNameField(), QStringLiteral("Band"));
    QTest::keyClick(host.card->templateNameField(), Qt::Key_Return);
    EXPECT_EQ(host.card->templateNameField()->text(), QStringLiteral("Band"));
    host.card->saveTemplateButton()->click();
    waitFor([&] { return model.userTemplates().size() == 2; }, "the second template");

    // A show from the template carries the template's name and runs.
    const std::string before = model.show()->id;
    host.inRow(row, "fromTemplate")->click();
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
    waitFor([&] { return !log.switched.empty(); }, "showSwitched");
    EXPECT_GE(log.switched[0] - log.aboutToSwitch[0], ShowsManagerCard::switchDelayMs);
    ASSERT_TRUE(log.showAtSwitch[0]);
    EXPECT_NE(log.showAtSwitch[0]->id, before);
    EXPECT_EQ(log.showAtSwitch[0]->name, saved.name);

    auto* remove = host.inRow<TwoStepButton>(row, "delete");
    remove->click();
    EXPECT_EQ(remove->label(), catalog("p.shows.deleteTemplateConfirm"));
    EXPECT_EQ(model.userTemplates().size(), 2u);
    remove->click();
    waitFor([&] { return model.userTemplates().size() == 1 && !host.card->templateRow(saved.id); },
            "the template deleted");
}

// ---- System backup and restore -------------------------------------------------------------------------

TEST_F(EditorShows, BackupFileNamesCarryTheUtcDate) {
    const struct {
        const char* at;
        const char* name;
    } cases[] = {
        {"2026-12-13T10:52:44Z", "tessavane-orvanta-system-2026-12-13.tovx"},
        {"2026-12-13T23:30:00-02:00", "tessavane-orvanta-system-2026-12-14.tovx"},
        {"2026-12-14T00:30:00+02:00", "tessavane-orvanta-system-2026-12-13.tovx"},
    };
    for (const auto& c : cases) {
        const QDateTime at = QDateTime::fromString(QLatin1String(c.at), Qt::ISODate);
        ASSERT_TRUE(at.isValid()) << c.at;
        EXPECT_EQ(ShowsManagerCard::systemBackupFileName(at), QLatin1String(c.name)) << c.at;
    }
}

TEST_F(EditorShows, ASystemBackupRestoresItsPairingCodeShowAndTheStationsOwnDevice) {
    AppModel& model = bootJoined();
    Host host(model);
    SwitchLog log(*host.card, model);
    host.card->setClock(
        [] { return QDateTime::fromString(QStringLiteral("2026-12-13T23:30:00-02:00"), Qt::ISODate); });
    const ShowConfig archivedShow = *model.show();
    const std::string archivedCode = model.pairingCode();

    // A folder that does not exist: the write fails with the system's words.
    dialogs_.saveChoice = fs::path(files_.path().toStdString()) / "missing" / "backup.tovx";
    host.card->backupButton()->click();
    waitFor([&] { return host.card->systemMessage().has_value(); }, "the failed write's message");
    EXPECT_TRUE(host.card->systemFailed());
    const QStringList lines = host.card->systemMessage()->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << host.card->systemMessage()->toStdString();
    EXPECT_EQ(lines[0], catalog("p.shows.saveFailed"));
    EXPECT_TRUE(lines[1].size() > 2 && lines[1].startsWith(QChar(0x2068)) &&
                lines[1].endsWith(QChar(0x2069)));
    EXPECT_EQ(host.card->systemMessageLabel()->tone(), Token::danger);

    const fs::path file = fs::path(files_.path().toStdString()) / "system.tovx";
    dialogs_.saveChoice = file;
    host.card->backupButton()->click();
    // The click clears the previous message.
    EXPECT_FALSE(host.card->systemMessage());
    EXPECT_FALSE(host.card->systemMessageLabel()->isVisible());
    waitFor([&] { return host.card->systemMessage().has_value(); }, "the backup's message");
    ASSERT_EQ(dialogs_.saves.size(), 2u);
    EXPECT_EQ(dialogs_.saves[1].proposedName, "tessavane-orvanta-system-2026-12-14.tovx");
    EXPECT_TRUE(dialogs_.saves[1].extensions.empty());
    EXPECT_FALSE(host.card->systemFailed());
    EXPECT_EQ(*host.card->systemMessage(), QString::fromUtf8("Saved: \u2066\u2068system.tovx\u2069\u2069"));
    EXPECT_EQ(host.card->systemMessageLabel()->tone(), Token::ok);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_GT(info.st_size, 0);

    // Later changes: a new code and another running show.
    run([&](auto done) { model.rotatePairingCode(done); });
    ASSERT_NE(model.pairingCode(), archivedCode);
    run([&](auto done) { model.createShow("Later", done); });
    ASSERT_NE(model.show()->id, archivedShow.id);

    // The first click picks the file and asks; nothing is restored yet.
    dialogs_.openChoice = file;
    host.card->restoreButton()->click();
    waitFor([&] { return host.card->restorePending(); }, "the restore question");
    EXPECT_TRUE(host.card->restoreButton()->isArmed());
    EXPECT_EQ(host.card->restoreButton()->label(), catalog("p.shows.systemRestoreConfirm"));
    EXPECT_EQ(host.card->restoreButton()->tint(), Token::dangerStrong);
    EXPECT_FALSE(host.card->systemMessage());
    EXPECT_TRUE(log.aboutToSwitch.empty());

    host.card->restoreButton()->click();
    EXPECT_EQ(log.aboutToSwitch.size(), 1u);
    EXPECT_FALSE(host.card->restoreButton()->isArmed());
    waitFor([&] { return !log.switched.empty(); }, "showSwitched after the restore");
    EXPECT_EQ(*host.card->systemMessage(), catalog("p.shows.systemRestored"));
    EXPECT_FALSE(host.card->systemFailed());
    // The editor is told once the restored show is the model's.
    ASSERT_TRUE(log.showAtSwitch[0]);
    EXPECT_EQ(log.showAtSwitch[0]->id, archivedShow.id);
    EXPECT_EQ(log.showAtSwitch[0]->roles, archivedShow.roles);
    EXPECT_EQ(model.pairingCode(), archivedCode);

    // The restored code is the one devices join with, and the station's own device comes back.
    auto crew = device("foh");
    waitFor([&] { return model.stationState() == ControlLinkState::connected(); },
            "the station joined again");
    bool stationBack = false;
    waitFor(
        [&] {
            bool pulled = false;
            model.refreshDevices([&] { pulled = true; });
            if (!QTest::qWaitFor([&] { return pulled; }, kWaitMs)) return false;
            const auto& statuses = model.deviceStatuses();
            stationBack = std::any_of(statuses.begin(), statuses.end(), [&](const auto& status) {
                return status.deviceId == model.stationDeviceId() && status.connected;
            });
            return stationBack;
        },
        "the station's device connected");
    EXPECT_TRUE(stationBack);
}

TEST_F(EditorShows, ARestoreOfTheWrongFileShowsTheEnginesRefusalAndTheRestoreButtonIsBack) {
    AppModel& model = boot();
    Host host(model);
    SwitchLog log(*host.card, model);
    const fs::path folder(files_.path().toStdString());

    std::optional<std::optional<Bytes>> showArchive;
    model.exportShowBackup([&](std::optional<Bytes> bytes) { showArchive = std::move(bytes); });
    waitFor([&] { return showArchive.has_value(); }, "the show backup");
    ASSERT_TRUE(*showArchive);
    const fs::path showFile = folder / "show.tovx";
    std::ofstream(showFile, std::ios::binary)
        .write(reinterpret_cast<const char*>((*showArchive)->data()),
               std::streamsize((*showArchive)->size()));

    // A huge file is read only as far as the engine's limit and one byte more, and refused in its words.
    const fs::path huge = folder / "huge.tovx";
    {
        QFile sparse(QString::fromStdString(huge.string()));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64(5) << 30));
    }
    struct Case {
        fs::path file;
        std::string refusal;
    };
    const Case cases[] = {
        // A show backup is no sealed container: the engine says so before it looks any further.
        {showFile, ContainerError::description(ContainerError::Kind::notContainer)},
        {huge, ContainerError::description(ContainerError::Kind::corrupt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        dialogs_.openChoice = c.file;
        host.card->restoreButton()->click();
        waitFor([&] { return host.card->restorePending(); }, "the restore question");
        EXPECT_TRUE(settleLayouts(host.window));
        EXPECT_FALSE(host.card->restoreButton()->isElided());
        if (c.file == showFile) {
            EXPECT_FALSE(picture(host.window, QStringLiteral(OV_PICTURE_DIR),
                                 QStringLiteral("editor-shows-restore-question"))
                             .isEmpty());
        }
        host.card->restoreButton()->click();
        EXPECT_FALSE(host.card->restoreButton()->isArmed());
        waitFor([&] { return host.card->systemMessage().has_value(); }, "the refusal");
        waitFor(
            [&] {
                return host.card->systemMessageLabel()->isVisible() &&
                       host.card->systemMessageLabel()->width() > 0;
            },
            "the refusal laid out");
        if (c.file == showFile) {
            EXPECT_FALSE(picture(host.window, QStringLiteral(OV_PICTURE_DIR),
                                 QStringLiteral("editor-shows-restore-refused"))
                             .isEmpty());
        }
        EXPECT_EQ(host.card->systemMessage()->toStdString(), c.refusal);
        EXPECT_TRUE(host.card->systemFailed());
        EXPECT_EQ(host.card->systemMessageLabel()->tone(), Token::danger);
        EXPECT_EQ(host.card->restoreButton()->label(), catalog("p.shows.systemRestore"));
    }
    EXPECT_TRUE(log.switched.empty());

    // A cancelled pick clears the message and asks nothing.
    dialogs_.openChoice.reset();
    const std::size_t opens = dialogs_.opens.size();
    host.card->restoreButton()->click();
    EXPECT_FALSE(host.card->systemMessage());
    waitFor([&] { return dialogs_.opens.size() == opens + 1; }, "the open dialog");
    QCoreApplication::processEvents();
    EXPECT_FALSE(host.card->restorePending());
    EXPECT_FALSE(host.card->restoreButton()->isArmed());
}

TEST_F(EditorShows, ALongMessageWrapsAndACancelledSavePanelTakesItAway) {
    AppModel& model = boot();
    Host host(model);
    OVLabel* line = host.card->systemMessageLabel();

    dialogs_.saveChoice = fs::path(files_.path().toStdString()) /
                          "Backup of the spring gala before the dress rehearsal in the big hall, with the "
                          "new monitor mixes for the band, the choir and the second stage, and the talk "
                          "buttons the stage managers asked for after the last tour.tovx";
    host.card->backupButton()->click();
    waitFor([&] { return host.card->systemMessage().has_value(); }, "the backup's message");
    ASSERT_FALSE(host.card->systemFailed()) << host.card->systemMessage()->toStdString();
    // The message is longer than its line: it takes more lines and is shown whole, once the layouts have
    // given the wrapped label its height (more than one pass of events on a busy machine).
    const QFontMetrics metrics(line->font());
    waitFor([&] { return line->isVisible() && line->height() >= 2 * metrics.lineSpacing(); },
            "the message's lines");
    ASSERT_GT(metrics.horizontalAdvance(*host.card->systemMessage()), line->width());
    EXPECT_FALSE(line->isElided());
    EXPECT_GE(line->height(), 2 * metrics.lineSpacing());
    EXPECT_LE(line->mapTo(host.card, QPoint(line->width(), 0)).x(), host.card->width());
    EXPECT_FALSE(
        picture(host.window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("editor-shows-long-message"))
            .isEmpty());

    // A cancelled save panel: the old message goes at the click and none comes.
    dialogs_.saveChoice.reset();
    host.card->backupButton()->click();
    EXPECT_FALSE(host.card->systemMessage());
    waitFor([&] { return dialogs_.saves.size() == 2; }, "the save panel");
    bool answered = false;
    QTimer::singleShot(0, qApp, [&] { answered = true; });
    waitFor([&] { return answered; }, "the panel's answer");
    EXPECT_FALSE(host.card->systemMessage());
    EXPECT_FALSE(line->isVisible());
}

TEST_F(EditorShows, ANonRegularFileChosenForARestoreIsPassedOverWithoutBeingRead) {
    AppModel& model = makeModel();
    Host host(model);
    const fs::path pipe = fs::path(files_.path().toStdString()) / "pipe.tovx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the card open the pipe and wait in it, a writer lets it go on, so that this fails (the byte read
    // is no archive: the card would say so) instead of hanging. The card's brief look at the type of what it
    // opened may let the write through: that alone reads nothing.
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        while (!finished) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                (void)!::write(fd, "x", 1);
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // no reader yet: tries again
        }
    });
    // A device never ends: read, it would fill the restore with the engine's limit of zeros.
    for (const fs::path& chosen : {pipe, fs::path("/dev/zero"), fs::path(files_.path().toStdString())}) {
        SCOPED_TRACE(chosen.string());
        dialogs_.openChoice = chosen;
        host.card->restoreButton()->click();
        waitFor([&] { return host.card->restoreReading(); }, "the read under way");
        waitFor([&] { return !host.card->restoreReading(); }, "the read's end");
        EXPECT_FALSE(host.card->restorePending());
        EXPECT_FALSE(host.card->restoreButton()->isArmed());
        EXPECT_FALSE(host.card->systemMessage());
    }
    finished = true;
    writer.join();
}

// The chosen file is read on a worker thread: a card that goes meanwhile is not called back.
TEST_F(EditorShows, ACardThatGoesWhileItsRestoreFileIsReadIsLeftAlone) {
    AppModel& model = makeModel();
    const fs::path large = fs::path(files_.path().toStdString()) / "large.tovx";
    std::ofstream(large).close();
    fs::resize_file(large, maxArchiveFileBytes);
    dialogs_.openChoice = large;
    auto host = std::make_unique<Host>(model);
    HeldWorkers workers;
    host->card->restoreButton()->click();
    waitFor([&] { return host->card->restoreReading(); }, "the read under way");
    host.reset();
    workers.release();
    EXPECT_EQ(dialogs_.opens.size(), 1u);
}

// Only the newest pick's file counts: a file still being read when the operator picks again is dropped, also
// when the new pick is cancelled or its file cannot be read.
TEST_F(EditorShows, APickMadeWhileTheLastOnesFileIsReadOutdatesIt) {
    AppModel& model = makeModel();
    Host host(model);
    const fs::path folder(files_.path().toStdString());
    const fs::path first = folder / "first.tovx";
    std::ofstream(first, std::ios::binary) << "not yet an archive";
    const auto pick = [&](std::optional<fs::path> file) {
        dialogs_.openChoice = std::move(file);
        const std::size_t opens = dialogs_.opens.size();
        host.card->restoreButton()->click();
        waitFor([&] { return dialogs_.opens.size() == opens + 1; }, "the open panel");
        bool answered = false;
        QTimer::singleShot(0, qApp, [&] { answered = true; });
        waitFor([&] { return answered; }, "the panel's answer");
    };

    const struct {
        const char* what;
        std::optional<fs::path> then;
        bool reading;
    } cases[] = {
        {"cancelled", std::nullopt, false},
        {"a folder", folder, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            HeldWorkers workers;
            pick(first);
            EXPECT_TRUE(host.card->restoreReading());
            pick(c.then);
            EXPECT_EQ(host.card->restoreReading(), c.reading);
            workers.release();
        }
        EXPECT_FALSE(host.card->restoreReading());
        // Armed, the button would confirm at the next click instead of picking.
        ASSERT_FALSE(host.card->restorePending());
        EXPECT_FALSE(host.card->restoreButton()->isArmed());
    }

    // Alone, the same file is held for the confirmation.
    pick(first);
    waitFor([&] { return host.card->restorePending(); }, "the restore question");
    EXPECT_TRUE(host.card->restoreButton()->isArmed());
}

// ---- Pictures --------------------------------------------------------------------------------------------

struct EditorShowsPictureCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

class EditorShowsPictures : public ::testing::TestWithParam<EditorShowsPictureCase> {
protected:
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

TEST_P(EditorShowsPictures, ShowThreeShowsAndTwoTemplates) {
    QTemporaryDir dir;
    AppModel model(quietBootOptions(fs::path(dir.path().toStdString())));
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    model.setShowSummaries({{"s1", "Spring Gala 2026", "", true},
                            {"s2", "מופע חנוכה — אולם גדול", "", false},
                            {"s3", "Rehearsal", "", false}});
    model.setUserTemplates({{"t1", "Band with four monitors", "{}", ""}, {"t2", "תבנית הצגה", "{}", ""}});
    QtWarnings warnings;
    Host host(model, GetParam().dark, GetParam().direction);
    // Two questions pending and one row in rename mode.
    host.inRow<TwoStepButton>(host.showRow("s3"), "activate")->click();
    host.inRow<TwoStepButton>(host.card->templateRow("t2"), "delete")->click();
    host.inRow(host.showRow("s2"), "rename")->click();
    host.window.resize(1040, host.window.heightForWidth(1040) > 0 ? host.window.heightForWidth(1040)
                                                                  : host.window.sizeHint().height());
    EXPECT_TRUE(settleLayouts(host.window));
    for (auto* button : host.window.findChildren<LiveButton*>())
        if (button->isVisible()) {
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
        }
    // Rows keep to one line at the editor's width.
    const int rowHeight = host.card->newShowButton()->height();
    for (const char* id : {"s1", "s2", "s3"})
        EXPECT_LE(host.showRow(id)->height(), rowHeight + 8) << id;
    EXPECT_FALSE(picture(host.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("editor-shows-") + QLatin1String(GetParam().name))
                     .isEmpty());
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, EditorShowsPictures,
    ::testing::Values(EditorShowsPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      EditorShowsPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      EditorShowsPictureCase{"de_light", AppLocale::de, false, Qt::LeftToRight},
                      EditorShowsPictureCase{"ru_dark", AppLocale::ru, true, Qt::LeftToRight},
                      EditorShowsPictureCase{"fr_dark", AppLocale::fr, true, Qt::LeftToRight},
                      EditorShowsPictureCase{"es_light", AppLocale::es, false, Qt::LeftToRight}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
