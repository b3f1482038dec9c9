// Show archives (one show as a JSON file) and system archives (the whole store, sealed).

#include "OVServerKit/ShowEngineCore.hpp"

namespace ov {

ShowEngine::ArchiveExport ShowEngine::Core::exportShowArchive() {
    return ArchiveError{"show-archive", 1, "not available"};
}

std::optional<std::string> ShowEngine::Core::importShowArchive(const Bytes&) {
    return "not available";
}

void ShowEngine::Core::exportSystemArchive(const std::string&, std::function<void(ArchiveExport)> done) {
    done(ArchiveError{"system-archive", 1, "not available"});
}

void ShowEngine::Core::restoreSystemArchive(Bytes, std::function<void(std::optional<std::string>)> done) {
    done("not available");
}

} // namespace ov
