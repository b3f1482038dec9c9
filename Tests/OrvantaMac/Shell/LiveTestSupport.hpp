#pragma once

// What the live page's tests share: a model whose own station has joined its show over loopback on free
// ports, crew devices that join it, show edits that wait for the model, counters of layout passes, and a
// running show as large as a show gets.

#include "ShellTestSupport.hpp"

#include "../CrewDevice.hpp"

#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace ov::test {

inline constexpr int kLiveWaitMs = kWaitMs;

// A page in one language: its name in test names, the language, the colour scheme and the direction.
struct LanguageCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

// A view in one language and scheme, named in test names (English on dark and Hebrew on light are the pair a
// keyboard or screen reader test walks).
struct LookCase {
    const char* name;
    AppLocale::Case locale;
    bool dark;
};

inline std::string lookCaseName(const ::testing::TestParamInfo<LookCase>& info) {
    return info.param.name;
}

// The six languages, named by their codes, in both schemes, Hebrew right to left.
inline auto sixLanguages() {
    return ::testing::Values(LanguageCase{"en", AppLocale::en, true, Qt::LeftToRight},
                             LanguageCase{"he", AppLocale::he, false, Qt::RightToLeft},
                             LanguageCase{"es", AppLocale::es, true, Qt::LeftToRight},
                             LanguageCase{"fr", AppLocale::fr, true, Qt::LeftToRight},
                             LanguageCase{"de", AppLocale::de, false, Qt::LeftToRight},
                             LanguageCase{"ru", AppLocale::ru, false, Qt::LeftToRight});
}

inline std::string languageCaseName(const ::testing::TestParamInfo<LanguageCase>& info) {
    return info.param.name;
}

// A test run once per language, which puts English back afterwards.
class PerLanguage : public ::testing::TestWithParam<LanguageCase> {
protected:
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

// An output bus of the dummy JACK server's "system" device, heard by the role "foh".
inline ConsoleBus bus(std::string id, std::string name, std::int64_t channel, bool enabled = true) {
    ConsoleBus b;
    b.id = std::move(id);
    b.name = std::move(name);
    b.deviceUID = "system";
    b.channel = channel;
    b.roleIds = {"foh"};
    b.enabled = enabled;
    return b;
}

class JoinedStation : public ShellFixture {
protected:
    static constexpr int kWaitMs = kLiveWaitMs;

    static void SetUpTestSuite() {
        // No JACK server: the station joins, its audio does not start.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    // Boots the model with its own station, as the operator's does, and waits until it joined.
    AppModel& bootJoined() {
        options_.station = true;
        options_.meterLoop = false;
        AppModel& model = makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        requireBooted(QTest::qWaitFor([&] { return finished; }, kLiveWaitMs), "the boot never finished");
        requireBooted(QTest::qWaitFor(
                          [&] {
                              return model.stationState() == ControlLinkState::connected() &&
                                     !model.roles().empty() && model.show().has_value();
                          },
                          kLiveWaitMs),
                      "the station never joined its own server");
        // The station's audio starts once it joined, and a microphone it cannot open is said on the status
        // line: a test's own line must come after that, not be overwritten by it at a random moment.
        requireBooted(QTest::qWaitFor([&] { return model.stationAudioStartsEnded() > 0; }, kLiveWaitMs),
                      "the station's audio never finished starting");
        return model;
    }

    // Boots it joined with its console outputs on (the test runs a dummy JACK server of its own) and two
    // buses of that server, "Stage mix" on channel 1 and "FOH" on 2, and waits until both are listed.
    AppModel& bootJoinedWithBuses() {
        options_.consoles = true;
        AppModel& model = bootJoined();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.audioDeviceWorkPending(); }, kWaitMs));
        model.setConsoleBuses({bus("stage", "Stage mix", 1), bus("foh", "FOH", 2)});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !model.consoleWorkPending() && model.consoleStatus().size() == 2; }, kWaitMs));
        return model;
    }

    // A crew device joined in `roleId`.
    std::unique_ptr<CrewDevice> device(const std::string& roleId) {
        auto crew = std::make_unique<CrewDevice>(model_->controlPort(), model_->serverPin().value_or(""), [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        });
        crew->join(model_->pairingCode(), "device-" + roleId, roleId);
        return crew;
    }

    // Applies an edit of the running show and waits until the model has the edited buttons.
    template <class Edit>
    void editShow(Edit edit) {
        applyEdit(edit,
                  [](const auto& shown, const auto& edited) { return shown.buttons == edited.buttons; });
    }

    // Replaces the running show's cues and waits until the model has the edited show.
    void setCues(std::vector<StageCue> cues) {
        applyEdit([&](auto& show) { show.cues = cues; },
                  [](const auto& shown, const auto& edited) { return shown.cues == edited.cues; });
    }

private:
    // Applies `edit` to the running show and waits until the model's show is `same` as the edited one.
    template <class Edit, class Same>
    void applyEdit(Edit edit, Same same) {
        auto base = model_->showEditBase();
        ASSERT_TRUE(base);
        edit(*base);
        std::optional<std::optional<std::string>> failure;
        model_->applyShowEdit(*base, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model_->show() && same(*model_->show(), *base); }, kLiveWaitMs));
    }
};

// A station without its own talk station whose console outputs play into a dummy JACK server.
class ConsoleStation : public ShellFixture {
protected:
    // Boots the model with `buses` set and waits until their status was read. With `deskChannels`, a desk of
    // that many channels, "desk", which records what reaches it, joins the server first.
    AppModel& bootConsole(std::vector<ConsoleBus> buses, int deskChannels = 0) {
        jack_ = std::make_unique<testing::JackServer>();
        if (deskChannels > 0)
            desk_ = std::make_unique<testing::JackFakeDevice>(jack_->name(), "desk", deskChannels);
        AppModel& model = bootOutputs();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.audioDeviceWorkPending(); }, kLiveWaitMs));
        const std::size_t count = buses.size();
        model.setConsoleBuses(std::move(buses));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !model.consoleWorkPending() && model.consoleStatus().size() == count; },
            kLiveWaitMs));
        return model;
    }

    // Boots the model with console outputs but no JACK server to play to (a server name nothing runs under),
    // and waits until the outputs' work is done.
    AppModel& bootConsoleWithoutJack() {
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
        AppModel& model = bootOutputs();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kLiveWaitMs));
        return model;
    }

    std::unique_ptr<testing::JackServer> jack_;
    // Declared after the server, so gone before it.
    std::unique_ptr<testing::JackFakeDevice> desk_;

private:
    // Boots the model with console outputs, whether a JACK server runs or not, and waits until it booted.
    AppModel& bootOutputs() {
        options_.consoles = true;
        options_.meterLoop = false;
        AppModel& model = makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        requireBooted(QTest::qWaitFor([&] { return finished; }, kLiveWaitMs), "the boot never finished");
        requireBooted(model.consoleManager() != nullptr,
                      "no console outputs (they are made whether a server runs or not)");
        return model;
    }
};

// Counts the layout requests one widget receives (a child whose size hint changed asks its parent).
class LayoutRequestCounter final : public QObject {
public:
    explicit LayoutRequestCounter(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~LayoutRequestCounter() override {
        if (widget_) widget_->removeEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }

private:
    QWidget* widget_;
};

// Counts the layout requests of a widget and everything inside it.
class LayoutRequests final : public QObject {
public:
    explicit LayoutRequests(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == root_ || root_->isAncestorOf(widget)) ++count;
        }
        return false;
    }

private:
    QWidget* root_;
};

// Makes the running show the production role and 255 crew roles "crew-001".."crew-255" ("Crew 1".."Crew
// 255"), without groups, quick buttons or cues, and waits until the model has it.
inline void applyLargeShow(AppModel& model, int waitMs) {
    auto edit = model.showEditBase();
    ASSERT_TRUE(edit);
    std::vector<Role> roles;
    for (const Role& role : edit->roles)
        if (role.id == "production") roles.push_back(role);
    ASSERT_EQ(roles.size(), 1u);
    static const char* const colors[] = {"#3B82F6", "#22C55E", "#F97316", "#EAB308", "#EC4899", "#14B8A6"};
    for (int i = 1; i < 256; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "crew-%03d", i);
        roles.push_back({id, "Crew " + std::to_string(i), colors[i % 6], std::nullopt, true});
    }
    edit->roles = roles;
    edit->groups.clear();
    edit->buttons.clear();
    edit->cues = std::vector<StageCue>{};
    std::optional<std::optional<std::string>> outcome;
    model.applyShowEdit(*edit, [&](std::optional<std::string> failure) { outcome = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs));
    ASSERT_FALSE(*outcome) << **outcome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.roles().size() == 256; }, waitMs));
}

} // namespace ov::test
