#pragma once

// What the live page's tests share: a model whose own station has joined its show over loopback on free
// ports, crew devices that join it, show edits that wait for the model, and a counter of layout passes.

#include "ShellTestSupport.hpp"

#include "../CrewDevice.hpp"

#include "OVServerKit/Support/JackServer.hpp"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace ov::test {

inline constexpr int kLiveWaitMs = 60000;

class JoinedStation : public ShellFixture {
protected:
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, kLiveWaitMs));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return model.stationState() == ControlLinkState::connected() && !model.roles().empty() &&
                       model.show().has_value();
            },
            kLiveWaitMs))
            << "the station never joined its own server";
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
        auto base = model_->showEditBase();
        ASSERT_TRUE(base);
        edit(*base);
        const std::vector<PttButton> wanted = base->buttons;
        std::optional<std::optional<std::string>> failure;
        model_->applyShowEdit(*base, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->show() && model_->show()->buttons == wanted; },
                                    kLiveWaitMs));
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

} // namespace ov::test
