// Manager accounts and manager sessions: the operator's account list, sign-in, the managers' actions and
// stopping broadcasts by role.

#include "OVServerKit/ShowEngineCore.hpp"

namespace ov {

std::vector<ShowStore::ManagerAccount> ShowEngine::Core::listManagerAccounts() {
    return {};
}

std::optional<std::string> ShowEngine::Core::saveManagerAccount(const ShowStore::ManagerAccount&,
                                                                const std::optional<std::string>&) {
    return std::nullopt;
}

void ShowEngine::Core::deleteManagerAccount(const std::string&) {}

void ShowEngine::Core::handleManagerLogin(const Uuid&, const ManagerLoginPayload&, const std::string&,
                                          const Moment&) {}

void ShowEngine::Core::handleManagerAction(const Uuid&, const ManagerActionPayload&) {}

void ShowEngine::Core::stopBroadcasts(const std::optional<std::set<std::string>>&) {}

} // namespace ov
