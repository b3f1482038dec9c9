#include "OVFoundation/Json.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreRows.hpp"
#include "OVPersistence/StoreSettings.hpp"

namespace ov {

using namespace storerows;

void ShowStore::saveShow(const ShowConfig& show) {
    // Encoding fails before the database is touched.
    std::string config = encodeJson(show.toJson());
    database_.query("INSERT INTO shows(id, name, config_json, updated_at) VALUES(?,?,?,?) ON CONFLICT(id) DO "
                    "UPDATE SET name=excluded.name, config_json=excluded.config_json, "
                    "updated_at=excluded.updated_at",
                    {show.id, show.name, std::move(config), stampNow()});
}

std::optional<ShowConfig> ShowStore::loadShow(const std::string& id) {
    auto rows = database_.query("SELECT config_json FROM shows WHERE id=?", {id});
    if (rows.empty()) return std::nullopt;
    auto config = optionalText(rows.front(), "config_json");
    if (!config) return std::nullopt;
    // A stored document that no longer reads is an error, not a missing show.
    return json::decodeText<ShowConfig>(*config);
}

std::vector<ShowStore::ShowSummary> ShowStore::listShows() {
    std::vector<ShowSummary> out;
    for (const auto& row :
         database_.query("SELECT id, name, updated_at FROM shows ORDER BY updated_at DESC")) {
        auto id = optionalText(row, "id");
        auto name = optionalText(row, "name");
        if (!id || !name) continue;
        out.push_back({std::move(*id), std::move(*name), text(row, "updated_at")});
    }
    return out;
}

void ShowStore::deleteShow(const std::string& id) {
    database_.query("DELETE FROM shows WHERE id=?", {id});
}

std::optional<std::string> ShowStore::activeShowId() {
    return setting(SettingKey::activeShowId);
}

void ShowStore::setActiveShowId(const std::string& id) {
    setSetting(SettingKey::activeShowId, id);
}

void ShowStore::upsertDevice(const std::string& id, const std::string& name, const std::string& roleId) {
    database_.query("INSERT INTO devices(id, name, role_id, last_seen) VALUES(?,?,?,?) ON CONFLICT(id) DO "
                    "UPDATE SET name=excluded.name, role_id=excluded.role_id, last_seen=excluded.last_seen",
                    {id, name, roleId, stampNow()});
}

std::vector<ShowStore::KnownDevice> ShowStore::knownDevices() {
    std::vector<KnownDevice> out;
    for (const auto& row : database_.query("SELECT id, name, role_id FROM devices")) {
        auto id = optionalText(row, "id");
        auto name = optionalText(row, "name");
        auto roleId = optionalText(row, "role_id");
        if (!id || !name || !roleId) continue;
        out.push_back({std::move(*id), std::move(*name), std::move(*roleId)});
    }
    return out;
}

void ShowStore::forgetDevice(const std::string& id) {
    database_.query("DELETE FROM devices WHERE id=?", {id});
}

} // namespace ov
