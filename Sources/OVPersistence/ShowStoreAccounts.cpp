#include "OVPersistence/PasswordHash.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreRows.hpp"

#include <optional>
#include <string>
#include <utility>

namespace ov {

using namespace storerows;

namespace {

ShowStore::ManagerAccount accountFromRow(const Database::Row& row) {
    return {text(row, "id"),
            text(row, "name"),
            text(row, "username"),
            text(row, "kind", "viewer"),
            list(row, "permissions_json"),
            list(row, "group_ids_json"),
            optionalText(row, "active") != std::optional<std::string>("0")};
}

// Stand-ins hashed and compared when there is no usable account, so that an unknown user name, an inactive
// account and a wrong password cost the same one hash: the time of an answer does not tell which names
// exist. The dummy hash is no hash of anything; the answer is absent whatever the comparison gives.
constexpr const char* dummySalt = "AAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* dummyHash = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

} // namespace

// ---- Manager accounts ------------------------------------------------------------------------------

std::vector<ShowStore::ManagerAccount> ShowStore::listManagerAccounts() {
    std::vector<ManagerAccount> out;
    for (const auto& row : database_.query("SELECT * FROM manager_accounts ORDER BY name"))
        out.push_back(accountFromRow(row));
    return out;
}

void ShowStore::saveManagerAccount(const ManagerAccount& account,
                                   const std::optional<std::string>& password) {
    std::string permissions = encodeList(account.permissions);
    std::string groupIds = encodeList(account.groupIds);
    const std::string active = account.active ? "1" : "0";
    // The hash takes its time: made before the lock is taken.
    std::optional<std::pair<std::string, std::string>> hashed;
    if (password && !password->empty()) {
        std::string salt = PasswordHash::freshSalt();
        hashed.emplace(PasswordHash::hash(*password, salt), std::move(salt));
    }
    database_.transaction([&](Database::Transaction& tx) {
        // Asked in the same transaction as the write, with the column's own comparison, so that what is
        // refused here is exactly what the unique column would refuse.
        if (!tx.query("SELECT 1 FROM manager_accounts WHERE username=? AND id<>? LIMIT 1",
                      {account.username, account.id})
                 .empty())
            throw UsernameTaken();
        if (hashed) {
            tx.query("INSERT INTO manager_accounts(id, name, username, password_hash, password_salt, kind, "
                     "permissions_json, group_ids_json, active, updated_at)\nVALUES(?,?,?,?,?,?,?,?,?,?)\n"
                     "ON CONFLICT(id) DO UPDATE SET name=excluded.name, username=excluded.username,\n"
                     "password_hash=excluded.password_hash, password_salt=excluded.password_salt,\n"
                     "kind=excluded.kind, permissions_json=excluded.permissions_json,\n"
                     "group_ids_json=excluded.group_ids_json, active=excluded.active, "
                     "updated_at=excluded.updated_at",
                     {account.id, account.name, account.username, std::move(hashed->first),
                      std::move(hashed->second), account.kind, std::move(permissions), std::move(groupIds),
                      active, stampNow()});
            return;
        }
        // Without a new password the stored one stays; an unknown id creates nothing.
        tx.query("UPDATE manager_accounts SET name=?, username=?, kind=?, permissions_json=?, "
                 "group_ids_json=?, active=?, updated_at=?\nWHERE id=?",
                 {account.name, account.username, account.kind, std::move(permissions), std::move(groupIds),
                  active, stampNow(), account.id});
    });
}

void ShowStore::deleteManagerAccount(const std::string& id) {
    database_.query("DELETE FROM manager_accounts WHERE id=?", {id});
}

std::optional<ShowStore::ManagerAccount> ShowStore::verifyManagerAccount(const std::string& username,
                                                                         const std::string& password) {
    auto rows = database_.query("SELECT * FROM manager_accounts WHERE username=? COLLATE NOCASE", {username});
    std::optional<ManagerAccount> account;
    std::optional<std::string> salt, stored;
    if (!rows.empty()) {
        account = accountFromRow(rows.front());
        salt = optionalText(rows.front(), "password_salt");
        stored = optionalText(rows.front(), "password_hash");
    }
    const bool usable = account && account->active && salt && stored;
    // Always exactly one hash and one comparison, whichever way the attempt fails.
    const bool matches = PasswordHash::constantTimeEquals(
        PasswordHash::hash(password, usable ? *salt : dummySalt), usable ? *stored : dummyHash);
    if (!usable || !matches) return std::nullopt;
    return account;
}

// ---- User templates --------------------------------------------------------------------------------

void ShowStore::saveUserTemplate(const UserTemplate& userTemplate) {
    database_.query("INSERT INTO user_templates(id, name, payload_json, updated_at) VALUES(?,?,?,?)\n"
                    "ON CONFLICT(id) DO UPDATE SET name=excluded.name, payload_json=excluded.payload_json, "
                    "updated_at=excluded.updated_at",
                    {userTemplate.id, userTemplate.name, userTemplate.payloadJson, userTemplate.updatedAt});
}

std::vector<ShowStore::UserTemplate> ShowStore::listUserTemplates() {
    std::vector<UserTemplate> out;
    for (const auto& row : database_.query("SELECT * FROM user_templates ORDER BY updated_at DESC"))
        out.push_back(
            {text(row, "id"), text(row, "name"), text(row, "payload_json", "{}"), text(row, "updated_at")});
    return out;
}

void ShowStore::deleteUserTemplate(const std::string& id) {
    database_.query("DELETE FROM user_templates WHERE id=?", {id});
}

} // namespace ov
