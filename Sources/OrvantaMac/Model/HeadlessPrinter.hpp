#pragma once

// The headless station's face: what the splash and the panel would show, printed one line each. Stages and
// notices go to standard output, the start-up error to standard error.

#include "OrvantaMac/Model/AppModel.hpp"

#include <iosfwd>
#include <set>
#include <string>

namespace ov {

class HeadlessPrinter final : public BootObserver {
public:
    HeadlessPrinter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    void bootStageChanged(const std::string& stage) override { line(stage); }
    void startupErrorChanged(const std::string& error) override;
    void serverReady() override {}
    void notice(const std::string& text) override { line(text); }

    // "orvanta <version> (release|dev), headless, data <dir>".
    void banner(const std::string& version, const AppModel& model);
    // What a crew device needs to pair: addresses, ports, code, key pin and the pairing link.
    void ready(const AppModel& model);
    void line(const std::string& text);
    // From now on prints the sleep guard's outcome ("sleep guard: held", or "not held" with the reason) and
    // the critical warnings each time they change.
    void watch(const AppModel& model);
    // From now on prints the station's link state, status messages, new quick-feed entries and hand-over
    // questions as the model changes them. The model must outlive the printer's use of it.
    void follow(AppModel& model);
    // "connecting", "connected", "reconnecting 2", "terminal 4001", "idle".
    static std::string stationStateText(const ControlLinkState& state);

private:
    std::ostream& out_;
    std::ostream& err_;
    // The quick-feed entries already printed.
    std::set<std::string> printedFeed_;
};

} // namespace ov
