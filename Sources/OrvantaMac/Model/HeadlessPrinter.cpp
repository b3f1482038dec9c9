#include "OrvantaMac/Model/HeadlessPrinter.hpp"

#include <ostream>

namespace ov {

void HeadlessPrinter::line(const std::string& text) {
    out_ << text << std::endl;
}

void HeadlessPrinter::startupErrorChanged(const std::string& error) {
    err_ << error << std::endl;
}

void HeadlessPrinter::banner(const std::string& version, const AppModel& model) {
    const bool dev = model.identity().flavor == DeploymentIdentity::Flavor::dev;
    line("orvanta " + version + (dev ? " (dev)" : " (release)") + ", headless, data " +
         model.dataDirectory().string());
}

void HeadlessPrinter::ready(const AppModel& model) {
    const auto& address = model.addressAtStart();
    line("control: wss://" + address.value_or("127.0.0.1") + ":" + std::to_string(model.controlPort()) +
         "/ws");
    line("media port: " + std::to_string(model.mediaPort()));
    line("address: " + address.value_or("none"));
    line("show: " + (model.show() ? model.show()->name : std::string()));
    line("pairing code: " + model.pairingCode());
    line("key pin: " + model.serverPin().value_or(""));
    line("pairing link: " + model.pairingLink().value_or("none"));
}

void HeadlessPrinter::watch(const AppModel& model) {
    QObject::connect(&model, &AppModel::sleepGuardSettled, &model, [this, &model] {
        const SleepGuard& guard = *model.sleepGuard();
        if (guard.active()) {
            line("sleep guard: held");
            return;
        }
        const std::string& reason = guard.failureReason();
        line("sleep guard: not held" + (reason.empty() ? std::string() : " (" + reason + ")"));
    });
    QObject::connect(&model, &AppModel::criticalWarningsChanged, &model, [this, &model] {
        if (model.criticalWarnings().empty()) {
            line("health: no warnings");
            return;
        }
        for (const auto& warning : model.criticalWarnings())
            line("warning: " + warning);
    });
}

} // namespace ov
