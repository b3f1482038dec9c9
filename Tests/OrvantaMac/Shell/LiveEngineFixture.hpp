#pragma once

// A model whose own station joins its show over loopback on free ports, as the operator's does, and crew
// devices that join that show: what the live cards' tests run their cards against.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/CrewDevice.hpp"

#include "OVServerKit/Support/JackServer.hpp"

#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace ov::test {

class LiveEngineFixture : public ShellFixture {
protected:
    static constexpr int kWaitMs = 60000;

    static void SetUpTestSuite() {
        // No JACK server: the station joins, its audio does not start.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    AppModel& bootJoined() {
        options_.station = true;
        options_.meterLoop = false;
        AppModel& model = makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return model.stationState() == ControlLinkState::connected() && !model.roles().empty() &&
                       model.show().has_value();
            },
            kWaitMs))
            << "the station never joined its own server";
        return model;
    }

    // A crew device joined in `roleId` as "device-<roleId>"; it lets the model's queued calls run while
    // it waits for a message.
    std::unique_ptr<CrewDevice> device(const std::string& roleId) {
        auto crew = std::make_unique<CrewDevice>(model_->controlPort(), model_->serverPin().value_or(""), [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        });
        crew->join(model_->pairingCode(), "device-" + roleId, roleId);
        return crew;
    }

    // Applies an edit of the running show and waits until the model has the edited show.
    template <class Change>
    void editShow(Change change) {
        auto edit = model_->showEditBase();
        ASSERT_TRUE(edit);
        change(*edit);
        std::optional<std::optional<std::string>> failure;
        model_->applyShowEdit(*edit, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model_->show() && model_->show()->buttons == edit->buttons; }, kWaitMs));
    }
};

} // namespace ov::test
