// The updates pane: what it shows on opening, the answers of a real HTTPS update server on 127.0.0.1 as
// the pane draws them, a check under way (no result, the button waiting), a pane closed during a check, the
// download link handed to the desktop, and pictures.

#include "SettingsServicesSupport.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/UpdateChecks.hpp"
#include "OrvantaMac/Settings/UpdatePane.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/HttpsTestServer.hpp"

#include "OVDesign/OVLabel.hpp"

#include <QDesktopServices>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Receives the addresses the desktop is asked to open, in place of the web browser.
class UpdateLinkCatcher final : public QObject {
    Q_OBJECT
public:
    // Holds the addresses in the order they arrive, so a test can check both how many were opened
    // and which.
    std::vector<QUrl> opened;
    // QDesktopServices calls the handler by its name as a string, so this must stay invokable, be
    // named as in the setUrlHandler call and take a single QUrl.
    Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using namespace test;
using live::LiveButton;
using live::SymbolView;
using settings::UpdatePane;

using test::kWaitMs;
// Compared with the request line the server records, so a check must ask for "GET
// /orvanta/version.json" and nothing else.
const std::string kManifestPath = "/orvanta/version.json";
// These texts are written out here instead of being read from the catalogue, so the comparisons
// hold only while the current language is Hebrew.
const std::string kUpToDate = "זו הגרסה העדכנית";
const std::string kCannotCheck = "לא ניתן היה לבדוק גרסה כרגע";
const std::string kNoConnection = "לא ניתן היה לבדוק גרסה — אין חיבור לאינטרנט";

std::string domainUrl(const std::string& path) {
    return "https://dl." + UpdateCheck::deploymentEndpoint().domain + path;
}

// A manifest naming `latest`, with a download address and notes when given.
std::string manifest(const std::string& latest, const std::string& url, const std::string& notes) {
    // The url key is always written, even when empty. Cases that need a manifest without that key
    // write their JSON by hand.
    nlohmann::json body{{"latest", latest}, {"url", url}};
    // Empty notes leave the key out altogether, so the pane meets a manifest with no notes and not
    // one with blank notes.
    if (!notes.empty()) body["notes"] = notes;
    return body.dump();
}

HttpsTestServer::Handler answering(int status, std::string body) {
    // Status and body are captured by value because the server runs the handler later, when the
    // arguments of this function are gone.
    return [status, body](const HttpsTestServer::Request&, HttpsTestServer::Exchange& exchange) {
        exchange.send(HttpsTestServer::response(status, body));
    };
}

// A transport that waits until it is let go, then answers with a manifest naming a newer version. The
// worker waiting in it may outlive this object (a failed assertion ends the test early): the going object
// lets it go, and what the worker touches is shared with it, so nothing it reaches is freed under it.
class HeldTransport {
public:
    HeldTransport() = default;
    // A worker still blocked in the transport is woken here, so a test that ends early does not
    // leave it waiting for ever.
    ~HeldTransport() { release(); }
    HeldTransport(const HeldTransport&) = delete;
    HeldTransport& operator=(const HeldTransport&) = delete;

    UpdateCheck::Transport transport() const {
        // The lambda holds its own shared pointer to the gate and not `this`, so the mutex and
        // condition stay alive until the last copy of the transport is gone.
        return [gate = gate_](const std::string&) {
            std::unique_lock lock(gate->mutex);
            // The call is counted and announced before waiting, so waitForCall returns while the
            // check is still held open.
            ++gate->calls;
            gate->changed.notify_all();
            // The predicate covers spurious wake-ups and a release that came first. Nothing sets
            // released back to false, so once let go, later calls answer at once.
            gate->changed.wait(lock, [&] { return gate->released; });
            return UpdateCheck::Response{R"({"latest":"99.0.0","url":")" + domainUrl("/x") + R"("})", 200};
        };
    }
    // May be called more than once: the tests call it themselves and the destructor calls it again
    // with no further effect.
    void release() {
        std::lock_guard lock(gate_->mutex);
        gate_->released = true;
        gate_->changed.notify_all();
    }
    // Blocks the calling thread without running its event loop, which works because the transport
    // runs on another thread. Returns false if no call came within kWaitMs.
    bool waitForCall() {
        std::unique_lock lock(gate_->mutex);
        return gate_->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                       [this] { return gate_->calls > 0; });
    }

private:
    // All that the test thread and the worker share; calls and released are read and written only
    // under the mutex.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool released = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The helpers find the pane's children by object name. A renamed child gives a null pointer, which
// the tests use without checking, so the names here and in the pane must change together.
class SettingsUpdate : public ShellFixture {
protected:
    LiveButton* checkButton(UpdatePane& pane) {
        return pane.findChild<LiveButton*>(QStringLiteral("checkNow"));
    }
    QWidget* result(UpdatePane& pane) { return pane.findChild<QWidget*>(QStringLiteral("result")); }
    OVLabel* label(UpdatePane& pane, const char* name) {
        return pane.findChild<OVLabel*>(QLatin1String(name));
    }
    LiveButton* download(UpdatePane& pane) { return pane.findChild<LiveButton*>(QStringLiteral("download")); }
    SymbolView* symbol(UpdatePane& pane) {
        return pane.findChild<SymbolView*>(QStringLiteral("stateSymbol"));
    }

    // Clicks the check button and waits until the answer is shown.
    void checkAndWait(AppModel& model, UpdatePane& pane) {
        // The pane must report the check as running as soon as the click returns, before any event
        // loop turn; the next line relies on it.
        click(checkButton(pane));
        EXPECT_TRUE(pane.isChecking());
        // Waiting runs the event loop, through which the pane gets its answer. A failed ASSERT
        // leaves only this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.isChecking(); }, kWaitMs));
        // The pane and the model's list of checks must agree: once the pane is done, no check may
        // be left pending.
        EXPECT_EQ(UpdateChecks::of(model).pending(), 0);
    }
};

TEST_F(SettingsUpdate, OpensWithTheVersionTheButtonAndTheNoteAndNoResult) {
    AppModel& model = makeModel();
    PaneWindow<UpdatePane> ui(model);
    UpdatePane& pane = *ui.view;
    EXPECT_EQ(label(pane, "installed")->text(),
              QString::fromStdString(L10n::t("p.set.installed", {{"v", AppModel::currentVersion()}})));
    // Without this, the comparison above would also pass if the version were empty on both sides.
    EXPECT_FALSE(AppModel::currentVersion().empty());
    EXPECT_TRUE(checkButton(pane)->isEnabled());
    EXPECT_EQ(checkButton(pane)->label(), catalog("p.set.checkNow"));
    EXPECT_TRUE(label(pane, "noAutoUpdate")->isVisible());
    EXPECT_FALSE(result(pane)->isVisible());
    EXPECT_FALSE(pane.status());
    EXPECT_EQ(UpdateChecks::of(model).pending(), 0) << "opening the pane checked on its own";
    expectNamedControls(ui.window);
}

// Each answer of the server as the pane shows it; the manifest's texts are shown as they came, as plain
// text.
TEST_F(SettingsUpdate, AnswersOfARealUpdateServerAreShownAsTheyCome) {
    // The running version is put into the "same version" manifest, so that case stays right when
    // the version changes. The other cases need it to lie between 0.0.1 and 99.0.0.
    const std::string version = AppModel::currentVersion();
    const std::string notes = "<b>Faster</b> & <a href='x'>safer</a>";
    struct Case {
        const char* what;
        HttpsTestServer::Handler handler;
        QString symbol;
        Token tone;
        std::string message;
        bool link;
        // Notes expected on screen; no value means that the notes label must be hidden, whatever
        // the manifest says.
        std::optional<std::string> notes;
    };
    const std::vector<Case> cases{
        {"newer with an accepted address and notes",
         answering(200, manifest("99.0.0", domainUrl("/orvanta.deb"), notes)),
         QStringLiteral("arrow.down.circle.fill"), Token::warn, "גרסה 99.0.0 זמינה להורדה", true, notes},
        {"newer with a refused address", answering(200, manifest("99.0.0", "http://elsewhere.example/x", "")),
         QStringLiteral("arrow.down.circle.fill"), Token::warn,
         "גרסה 99.0.0 זמינה, אך כתובת ההורדה במניפסט אינה תקינה", false, std::nullopt},
        {"the same version", answering(200, R"({"latest":")" + version + R"("})"),
         QStringLiteral("checkmark.circle.fill"), Token::ok, kUpToDate, false, std::nullopt},
        {"an older version", answering(200, R"({"latest":"0.0.1","notes":"old"})"),
         QStringLiteral("checkmark.circle.fill"), Token::ok, kUpToDate, false, std::nullopt},
        {"a server error", answering(500, "{}"), QStringLiteral("questionmark.circle"), Token::muted,
         kCannotCheck, false, std::nullopt},
    };
    AppModel& model = makeModel();
    PaneWindow<UpdatePane> ui(model);
    UpdatePane& pane = *ui.view;
    // One pane goes through all the cases in turn, so each answer must also clear what the last
    // one left: the link and notes of the first case have to be gone in the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a fresh server, so its list of requests starts empty and must hold exactly
        // one after the check.
        HttpsTestServer server(c.handler);
        // Requests go to the local server, trusted through its own CA file, while the domain stays
        // the deployment's. That is why an address from domainUrl is accepted though the manifest
        // came from 127.0.0.1.
        UpdateChecks::of(model).setSource(
            {server.host(), UpdateCheck::deploymentEndpoint().domain, server.caFile()});
        checkAndWait(model, pane);
        EXPECT_EQ(server.targets(), std::vector<std::string>{"GET " + kManifestPath});
        ASSERT_TRUE(result(pane)->isVisible());
        EXPECT_EQ(symbol(pane)->name(), c.symbol);
        EXPECT_EQ(symbol(pane)->tone(), c.tone);
        EXPECT_EQ(label(pane, "message")->text(), QString::fromStdString(c.message));
        EXPECT_EQ(download(pane)->isVisible(), c.link);
        // The "older version" manifest does carry notes ("old"), yet they must stay hidden: notes
        // are shown only with a newer version.
        EXPECT_EQ(label(pane, "notes")->isVisible(), c.notes.has_value());
        if (c.notes) {
            EXPECT_EQ(label(pane, "notes")->text(), QString::fromStdString(*c.notes));
        }
        // Comparing the text does not show how it is drawn. The plain format makes the tags in the
        // first case's notes appear as characters and not as bold text or a link.
        EXPECT_EQ(label(pane, "notes")->textFormat(), Qt::PlainText);
        EXPECT_TRUE(checkButton(pane)->isEnabled());
    }

    // Nothing listens: the no-connection message under the question mark.
    std::string closedHost;
    {
        // The server lives only for this block. Its address was really in use a moment ago, and a
        // connection to it is now refused.
        HttpsTestServer gone(answering(200, "{}"));
        closedHost = gone.host();
    }
    UpdateChecks::of(model).setSource({closedHost, UpdateCheck::deploymentEndpoint().domain, {}});
    checkAndWait(model, pane);
    EXPECT_EQ(symbol(pane)->name(), QStringLiteral("questionmark.circle"));
    EXPECT_EQ(symbol(pane)->tone(), Token::muted);
    EXPECT_EQ(label(pane, "message")->text(), QString::fromStdString(kNoConnection));
    EXPECT_FALSE(download(pane)->isVisible());
}

TEST_F(SettingsUpdate, WhileACheckRunsThePreviousResultIsGoneAndTheButtonWaits) {
    AppModel& model = makeModel();
    PaneWindow<UpdatePane> ui(model);
    UpdatePane& pane = *ui.view;
    // Written by the transport during the check and read only after checkAndWait has seen it end.
    Qt::HANDLE checkedOn = nullptr;
    UpdateChecks::of(model).setSource(UpdateCheck::deploymentEndpoint(), [&](const std::string&) {
        checkedOn = QThread::currentThreadId();
        return UpdateCheck::Response{R"({"latest":"0.0.1"})", 200};
    });
    // This first check is there to put a result on screen; without it, the later test that the
    // result disappears would prove nothing.
    checkAndWait(model, pane);
    EXPECT_NE(checkedOn, nullptr);
    EXPECT_NE(checkedOn, QThread::currentThreadId()) << "the update check ran on the main thread";
    ASSERT_TRUE(result(pane)->isVisible());

    HeldTransport held;
    UpdateChecks::of(model).setSource(UpdateCheck::deploymentEndpoint(), held.transport());
    click(checkButton(pane));
    // From here the worker is known to be inside the transport, so the checks below look at a
    // running check and not at one about to start or already over.
    ASSERT_TRUE(held.waitForCall());
    EXPECT_TRUE(pane.isChecking());
    EXPECT_FALSE(result(pane)->isVisible()) << "the previous result stayed during the check";
    EXPECT_FALSE(pane.status());
    EXPECT_FALSE(checkButton(pane)->isEnabled());
    EXPECT_TRUE(checkButton(pane)->isWaiting()) << "the waiting button shows only its indicator";
    // With the label replaced by the indicator, the accessible name is what still tells a screen
    // reader which button this is.
    EXPECT_EQ(checkButton(pane)->accessibleName(), catalog("p.set.checkNow"));
    // A second click while it waits starts nothing.
    QTest::mouseClick(checkButton(pane), Qt::LeftButton, {}, checkButton(pane)->rect().center());
    // Calls the pane directly, past the disabled button, so the pane itself must ignore a second
    // check. The count below stays at 1 and not 2.
    pane.check();
    EXPECT_EQ(UpdateChecks::of(model).pending(), 1);

    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.isChecking(); }, kWaitMs));
    ASSERT_TRUE(pane.status());
    EXPECT_EQ(pane.status()->state, UpdateCheck::State::available);
    EXPECT_TRUE(result(pane)->isVisible());
    EXPECT_TRUE(checkButton(pane)->isEnabled());
    EXPECT_FALSE(checkButton(pane)->isWaiting());
    EXPECT_EQ(checkButton(pane)->label(), catalog("p.set.checkNow"));
}

TEST_F(SettingsUpdate, APaneClosedDuringACheckDropsTheAnswer) {
    AppModel& model = makeModel();
    // Declared outside the block below, so the transport stays held while the pane is destroyed.
    HeldTransport held;
    UpdateChecks::of(model).setSource(UpdateCheck::deploymentEndpoint(), held.transport());
    {
        PaneWindow<UpdatePane> ui(model);
        click(checkButton(*ui.view));
        // The pane may be closed only once the request is under way; otherwise the test could miss
        // the case it is for.
        ASSERT_TRUE(held.waitForCall());
    }
    held.release();
    // The answer arrives for a pane that is gone: nothing is touched (the sanitizers would tell).
    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdateChecks::of(model).pending() == 0; }, kWaitMs));
    // The finished check found a newer version, but that answer belonged to the closed pane; the
    // model does not hand it to the next one.
    PaneWindow<UpdatePane> again(model);
    EXPECT_FALSE(result(*again.view)->isVisible()) << "a new pane opens without a result";

    // Once the station stops, a click asks nothing and the button does not wait for an answer.
    model.shutdown();
    click(checkButton(*again.view));
    EXPECT_FALSE(again.view->isChecking());
    EXPECT_TRUE(checkButton(*again.view)->isEnabled());
}

TEST_F(SettingsUpdate, TheLinkOpensExactlyTheDownloadAddressOnTheDesktop) {
    // The path, query and fragment are all there so that losing or rewriting any part of the
    // address on its way to the desktop shows up in the final comparison.
    const std::string url = domainUrl("/orvanta/2.9/orvanta.deb?x=1#y");
    AppModel& model = makeModel();
    UpdateChecks::of(model).setSource(UpdateCheck::deploymentEndpoint(), [&](const std::string&) {
        return UpdateCheck::Response{manifest("99.0.0", url, ""), 200};
    });
    UpdateLinkCatcher catcher;
    // Registered for the whole process, and before the click, so that the https address reaches
    // the catcher and no browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    PaneWindow<UpdatePane> ui(model);
    checkAndWait(model, *ui.view);
    ASSERT_TRUE(ui.view->status() && ui.view->status()->downloadUrl);
    click(download(*ui.view));
    // Removed before the assertions below, so that a failure there does not leave the handler
    // registered for later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened.front().toString(QUrl::FullyEncoded).toStdString(), url);
}

// Notes with a word longer than the line (an address of 300 characters) break anywhere: the notes stay
// whole, on several lines, within the pane, and the pane asks for no more width than the window has.
TEST_F(SettingsUpdate, LongUnbrokenNotesWrapWithinThePane) {
    const std::string notes = "Details: https://dl." + UpdateCheck::deploymentEndpoint().domain + "/notes/" +
                              std::string(300, 'x') + " — thanks.";
    AppModel& model = makeModel();
    UpdateChecks::of(model).setSource(UpdateCheck::deploymentEndpoint(), [&](const std::string&) {
        return UpdateCheck::Response{manifest("99.0.0", domainUrl("/x"), notes), 200};
    });
    // Two of the languages are enough for the wrapping; the pictures test goes through all of
    // them.
    for (const PaneLanguage& language : {paneLanguages()[0], paneLanguages()[1]}) {
        SCOPED_TRACE(language.name);
        // Set before the pane is built, so that it is created in this language from the start.
        LocaleSwitch::shared().setCurrent(language.locale);
        PaneWindow<UpdatePane> ui(model, language.dark, language.direction);
        checkAndWait(model, *ui.view);
        OVLabel* shown = label(*ui.view, "notes");
        ASSERT_TRUE(shown->isVisible());
        // The new height travels up the nested layouts one event at a time.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Fitted again on every poll, because each event may change the height the layouts
                // ask for. The wait ends when the label is at least as tall as its text needs at
                // its present width.
                ui.fitHeight();
                return shown->height() >= shown->heightForWidth(shown->width());
            },
            kWaitMs));
        EXPECT_EQ(shown->text(), QString::fromStdString(notes));
        EXPECT_FALSE(shown->isElided());
        // More than two line heights shows that the 300-character word itself was broken, and not
        // only the text around it moved to new lines.
        EXPECT_GT(shown->height(), 2 * shown->fontMetrics().lineSpacing()) << "the notes did not wrap";
        EXPECT_LE(ui.window.minimumSizeHint().width(), kPaneAreaWidth);
        // The label sits inside nested layouts, so its rectangle is first mapped to the pane's
        // coordinates; its own geometry is relative to its direct parent.
        const QRect inPane(shown->mapTo(ui.view, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(ui.view->rect().contains(inPane)) << "the notes run out of the pane";
        EXPECT_FALSE(
            savePicture(ui.window, QStringLiteral("settings-update-long-notes-") + language.name).isEmpty());
    }
}

TEST_F(SettingsUpdate, Pictures) {
    AppModel& model = makeModel();
    UpdateChecks::of(model).setSource(UpdateCheck::deploymentEndpoint(), [&](const std::string&) {
        return UpdateCheck::Response{
            manifest("99.0.0", domainUrl("/x"),
                     "Faster sign-in for managers, a clearer devices list and many small fixes "
                     "throughout the station."),
            200};
    });
    // A new pane for each language gives both pictures: one before any check, and one after the
    // answer with notes and a link.
    for (const PaneLanguage& language : paneLanguages()) {
        SCOPED_TRACE(language.name);
        LocaleSwitch::shared().setCurrent(language.locale);
        PaneWindow<UpdatePane> ui(model, language.dark, language.direction);
        ui.fitHeight();
        expectNoElidedButtons(ui.window);
        EXPECT_FALSE(
            savePicture(ui.window, QStringLiteral("settings-update-idle-") + language.name).isEmpty());
        checkAndWait(model, *ui.view);
        // The result adds height to the pane, so the window is fitted again before the second
        // picture.
        ui.fitHeight();
        expectNoElidedButtons(ui.window);
        EXPECT_FALSE(
            savePicture(ui.window, QStringLiteral("settings-update-available-") + language.name).isEmpty());
    }
}

} // namespace
} // namespace ov

#include "SettingsUpdateTests.moc"
