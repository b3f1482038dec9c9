#include "OVPersistence/PasswordHash.hpp"
#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

using namespace ov;

namespace {

class AccountsTest : public StoreTest {
protected:
    std::string salt(const std::string& id) {
        return *store->database()
                    .query("SELECT password_salt FROM manager_accounts WHERE id=?", {id})
                    .at(0)
                    .at("password_salt");
    }

    const ShowStore::ManagerAccount stage{"acc-1",     "Dana", "Stage", "stage-manager", {"mute", "announce"},
                                          {"group-1"}, true};
};

} // namespace

TEST_F(AccountsTest, LoginChecksPasswordAndIgnoresAsciiCaseOfUsername) {
    store->saveManagerAccount(stage, std::string("correct horse"));
    for (const char* typed : {"Stage", "stage", "STAGE"})
        EXPECT_EQ(store->verifyManagerAccount(typed, "correct horse"), stage) << typed;
    EXPECT_EQ(store->verifyManagerAccount("Stage", "correct horsE"), std::nullopt);
    EXPECT_EQ(store->verifyManagerAccount("Stage", ""), std::nullopt);
    EXPECT_EQ(store->verifyManagerAccount("nobody", "correct horse"), std::nullopt);
    // Nothing of the password is kept in the clear.
    auto row = store->database().query("SELECT * FROM manager_accounts").at(0);
    for (const auto& [column, value] : row)
        EXPECT_EQ(value.value_or("").find("correct horse"), std::string::npos) << column;
    EXPECT_EQ(row.at("password_hash")->size(), 44u);
    EXPECT_EQ(row.at("password_salt")->size(), 24u);
}

TEST_F(AccountsTest, SavingWithoutPasswordKeepsItAndNewPasswordReplacesIt) {
    store->saveManagerAccount(stage, std::string("old"));
    const auto oldSalt = salt("acc-1");

    auto renamed = stage;
    renamed.name = "Dana R.";
    for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        store->saveManagerAccount(renamed, none);
        EXPECT_EQ(store->verifyManagerAccount("stage", "old"), renamed);
        EXPECT_EQ(salt("acc-1"), oldSalt);
    }

    store->saveManagerAccount(renamed, std::string("new"));
    EXPECT_EQ(store->verifyManagerAccount("stage", "old"), std::nullopt);
    EXPECT_EQ(store->verifyManagerAccount("stage", "new"), renamed);
    EXPECT_NE(salt("acc-1"), oldSalt);

    // Without a password an unknown id creates nothing.
    auto other = stage;
    other.id = "acc-2";
    other.username = "other";
    store->saveManagerAccount(other, std::nullopt);
    EXPECT_EQ(store->listManagerAccounts().size(), 1u);
}

TEST_F(AccountsTest, InactiveAccountCannotLogIn) {
    auto inactive = stage;
    inactive.active = false;
    store->saveManagerAccount(inactive, std::string("pw"));
    EXPECT_FALSE(store->listManagerAccounts().at(0).active);
    EXPECT_EQ(store->verifyManagerAccount("Stage", "pw"), std::nullopt);
    store->saveManagerAccount(stage, std::nullopt);
    EXPECT_EQ(store->verifyManagerAccount("Stage", "pw"), stage);
}

TEST_F(AccountsTest, DuplicateUsernameIsReportedAsTakenAndKeepsFirstAccount) {
    store->saveManagerAccount(stage, std::string("pw"));
    auto other = stage;
    other.id = "acc-2";
    other.name = "Eli";
    other.username = "other";
    store->saveManagerAccount(other, std::string("pw2"));
    auto clash = other;
    clash.username = "sTAGE";
    // A new account, and another account renamed with and without a new password: each refused by its
    // own cause (the caller words it), never with the database's message.
    auto fresh = clash;
    fresh.id = "acc-3";
    for (const auto& [account, password] : {std::pair{fresh, std::optional<std::string>("pw3")},
                                            std::pair{clash, std::optional<std::string>("pw3")},
                                            std::pair{clash, std::optional<std::string>()}}) {
        SCOPED_TRACE(account.id + (password ? " with a password" : " without one"));
        EXPECT_THROW(store->saveManagerAccount(account, password), ShowStore::UsernameTaken);
    }
    EXPECT_EQ(store->listManagerAccounts(), (std::vector{stage, other}));
    EXPECT_EQ(store->verifyManagerAccount("stage", "pw"), stage);
    EXPECT_EQ(store->verifyManagerAccount("other", "pw2"), other);
}

TEST_F(AccountsTest, ListSortsByNameBytewiseAndToleratesDamagedColumns) {
    auto lights = stage;
    lights.id = "acc-2";
    lights.name = "lights";
    lights.username = "lights";
    auto sound = stage;
    sound.id = "acc-3";
    sound.name = "Sound";
    sound.username = "sound";
    store->saveManagerAccount(lights, std::string("a"));
    store->saveManagerAccount(sound, std::string("b"));
    store->database().query(
        "UPDATE manager_accounts SET permissions_json='not json', active=7 WHERE id='acc-2'");
    auto list = store->listManagerAccounts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], sound);
    lights.permissions.clear();
    EXPECT_EQ(list[1], lights);
    store->deleteManagerAccount("acc-3");
    store->deleteManagerAccount("unknown");
    EXPECT_EQ(store->listManagerAccounts().size(), 1u);
}

TEST_F(AccountsTest, TemplatesNewestFirstAndReplacedById) {
    store->saveUserTemplate({"tpl-1", "Concert", R"({"id":"x","name":"Concert"})", "2024-05-01T10:00:00Z"});
    store->saveUserTemplate({"tpl-2", "Theatre", "{}", "2024-05-02T10:00:00Z"});
    auto list = store->listUserTemplates();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "tpl-2");
    const ShowStore::UserTemplate replaced{"tpl-1", "Concert v2", R"({"a/b":1})", "2024-05-03T10:00:00Z"};
    store->saveUserTemplate(replaced);
    list = store->listUserTemplates();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], replaced);
    store->deleteUserTemplate("tpl-2");
    store->deleteUserTemplate("unknown");
    EXPECT_EQ(store->listUserTemplates(), std::vector{replaced});
}

TEST_F(AccountsTest, EveryFailedLoginCostsOneHash) {
    // The time of an answer must not tell which user names exist: an unknown name, an inactive account
    // and a wrong password each compute exactly one hash, like a good login.
    store->saveManagerAccount(stage, std::string("pw"));
    auto inactive = stage;
    inactive.id = "acc-2";
    inactive.username = "resting";
    inactive.active = false;
    store->saveManagerAccount(inactive, std::string("pw"));
    const struct {
        const char* name;
        const char* username;
        const char* password;
        bool accepted;
    } cases[] = {
        {"right password", "stage", "pw", true},
        {"wrong password", "stage", "nope", false},
        {"unknown user", "nobody", "pw", false},
        {"inactive account", "resting", "pw", false},
        {"empty password of unknown user", "ghost", "", false},
    };
    for (const auto& c : cases) {
        const auto before = PasswordHash::hashesComputed();
        EXPECT_EQ(store->verifyManagerAccount(c.username, c.password).has_value(), c.accepted) << c.name;
        EXPECT_EQ(PasswordHash::hashesComputed() - before, 1u) << c.name;
    }
}
