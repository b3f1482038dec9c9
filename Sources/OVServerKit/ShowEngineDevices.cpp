// Paired devices from the operator's panel: another role, unpairing, and echo calibration of the devices'
// microphones against the console outputs and the station's speakers.

#include "OVServerKit/ShowEngineCore.hpp"

namespace ov {

void ShowEngine::Core::assignDevice(const std::string&, const std::string&) {}

void ShowEngine::Core::unpairDevice(const std::string&) {}

ShowEngine::EchoCalibrationStart ShowEngine::Core::startConsoleEchoCalibration(const std::string&,
                                                                               std::int64_t) {
    return {};
}

ShowEngine::EchoCalibrationStart ShowEngine::Core::startStationEchoCalibration(std::int64_t) {
    return {};
}

bool ShowEngine::Core::consoleEchoCalibrationActive() const {
    return false;
}

std::vector<ShowEngine::EchoCalibrationResult> ShowEngine::Core::consoleEchoCalibrationResults() const {
    return {};
}

void ShowEngine::Core::setEchoReferenceDevice(const std::string&) {}

} // namespace ov
