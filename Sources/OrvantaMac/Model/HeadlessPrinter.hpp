#pragma once

// The headless station's face: what the splash and the panel would show, printed one line each. Stages and
// notices go to standard output, the start-up error to standard error.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/TerminalQr.hpp"

#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace ov {

class HeadlessPrinter final : public BootObserver {
public:
    // `qrColours`: how the pairing link's QR code is drawn (with colours for a terminal, glyphs alone for a
    // file or a pipe).
    HeadlessPrinter(std::ostream& out, std::ostream& err, TerminalColours qrColours = TerminalColours::none)
        : out_(out), err_(err), qrColours_(qrColours) {}

    void bootStageChanged(const std::string& stage) override { line(stage); }
    void startupErrorChanged(const std::string& error) override;
    void serverReady() override {}
    void notice(const std::string& text) override { line(text); }

    // "orvanta <version> (release|dev), headless, data <dir>".
    void banner(const std::string& version, const AppModel& model);
    // What a crew device needs to pair: addresses, ports, code, key pin, the pairing link and its QR code.
    // From then on a new link (a show switch, a new code) is printed again with its QR code.
    void ready(const AppModel& model);
    void line(const std::string& text);
    // From now on prints the sleep guard's outcome ("sleep guard: held", or "not held" with the reason) and
    // the critical warnings each time they change.
    void watch(const AppModel& model);
    // From now on prints the station's link state ("station: connected" once its device joined), status
    // messages (a refusal with the station's own next try, the device that holds the production role while
    // the station waits for it), new quick-feed entries, each hand-over question as it comes and devices that
    // connect or leave ("device <name> (<role>) connected") as the model changes them. The model must outlive
    // the printer's use of it.
    void follow(AppModel& model);
    // "connecting", "connected", "reconnecting 2", "terminal 4001", "idle".
    static std::string stationStateText(const ControlLinkState& state);
    // The station's line for a link state and the seat of its device: none for a link that is up while
    // the device has not joined (the status line says why).
    static std::optional<std::string> stationText(const ControlLinkState& state, AppModel::StationSeat seat);

private:
    void pairingLink(const std::string& link);

    std::ostream& out_;
    std::ostream& err_;
    TerminalColours qrColours_;
    // The quick-feed entries already printed.
    std::set<std::string> printedFeed_;
    // Whether each device was last seen connected.
    std::map<std::string, bool> connected_;
    // The pairing link last printed; none before the station was ready.
    std::optional<std::string> printedLink_;
    // The station's line last printed.
    std::optional<std::string> printedStation_;
    // The hand-over asks already printed, on screen or waiting.
    std::set<std::string> printedAsks_;
};

} // namespace ov
