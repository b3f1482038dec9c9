// The observable language switch: its generation counts effective changes only, and its listeners hear
// each one once, outside any lock.

#include "OVLocale/LocaleSwitch.hpp"

#include "OVLocale/L10n.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace ov {
namespace {

// The switch is process-wide: tests start from English and measure generations relative to their start.
class LocaleSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = L10n::current();
        L10n::setCurrent(AppLocale::en);
    }
    void TearDown() override {
        for (auto token : tokens_)
            sw.removeListener(token);
        L10n::setCurrent(saved_);
    }

    LocaleSwitch::ListenerToken listen(LocaleSwitch::Listener listener) {
        tokens_.push_back(sw.addListener(std::move(listener)));
        return tokens_.back();
    }

    LocaleSwitch& sw = LocaleSwitch::shared();

private:
    AppLocale saved_ = AppLocale::en;
    std::vector<LocaleSwitch::ListenerToken> tokens_;
};

TEST_F(LocaleSwitchTest, CountsEffectiveSwitchesOnlyAndTellsListenersTheNewGeneration) {
    std::vector<std::int64_t> heard;
    listen([&](std::int64_t g) { heard.push_back(g); });
    const std::int64_t start = sw.generation();
    EXPECT_EQ(&sw, &LocaleSwitch::shared());

    sw.setCurrent(AppLocale::en); // already current
    EXPECT_EQ(sw.generation(), start);
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(sw.isRTL());

    sw.setCurrent(AppLocale::he);
    EXPECT_EQ(sw.current(), AppLocale::he);
    EXPECT_EQ(L10n::current(), AppLocale::he);
    EXPECT_TRUE(sw.isRTL());
    sw.setCurrent(AppLocale::he);
    sw.setCurrent(AppLocale::en);
    EXPECT_FALSE(sw.isRTL());
    EXPECT_EQ(sw.generation(), start + 2);
    EXPECT_EQ(heard, (std::vector<std::int64_t>{start + 1, start + 2}));
}

TEST_F(LocaleSwitchTest, APlainWriteChangesLookupsButNotTheGeneration) {
    int calls = 0;
    listen([&](std::int64_t) { ++calls; });
    const std::int64_t start = sw.generation();
    const std::string english = L10n::t("p.tray.pairingCode");

    L10n::setCurrent(AppLocale::he);
    EXPECT_NE(L10n::t("p.tray.pairingCode"), english);
    EXPECT_EQ(sw.current(), AppLocale::he);
    EXPECT_TRUE(sw.isRTL());
    // The switch now finds Hebrew current and does nothing.
    sw.setCurrent(AppLocale::he);
    EXPECT_EQ(sw.generation(), start);
    EXPECT_EQ(calls, 0);
}

TEST_F(LocaleSwitchTest, RemovedListenersAreNotCalledEvenWhenRemovedDuringANotification) {
    std::vector<std::string> calls;
    LocaleSwitch::ListenerToken second = 0;
    listen([&](std::int64_t) {
        calls.push_back("first");
        sw.removeListener(second);
    });
    second = listen([&](std::int64_t) { calls.push_back("second"); });
    const auto third = listen([&](std::int64_t) { calls.push_back("third"); });
    sw.removeListener(third);
    sw.removeListener(third); // twice is harmless
    sw.removeListener(987654321);

    sw.setCurrent(AppLocale::fr);
    sw.setCurrent(AppLocale::de);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
}

TEST_F(LocaleSwitchTest, ListenersRunOutsideTheLockAndMaySwitchAgain) {
    std::vector<std::pair<std::int64_t, std::string>> seen;
    listen([&](std::int64_t g) {
        seen.emplace_back(g, std::string(sw.current().rawValue()));
        // Each of these would deadlock if the switch held its lock while calling.
        if (sw.current() == AppLocale::ru) sw.setCurrent(AppLocale::es);
        const auto token = sw.addListener([](std::int64_t) {});
        sw.removeListener(token);
    });
    const std::int64_t start = sw.generation();
    sw.setCurrent(AppLocale::ru);
    EXPECT_EQ(sw.current(), AppLocale::es);
    EXPECT_EQ(sw.generation(), start + 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, start + 1);
    EXPECT_EQ(seen[0].second, "ru");
    EXPECT_EQ(seen[1].first, start + 2);
    EXPECT_EQ(seen[1].second, "es");
}

TEST_F(LocaleSwitchTest, ConcurrentSwitchesCountEachEffectiveChangeOnce) {
    std::mutex mutex;
    std::multiset<std::int64_t> heard;
    listen([&](std::int64_t g) {
        std::lock_guard lock(mutex);
        heard.insert(g);
    });
    const std::int64_t start = sw.generation();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                sw.setCurrent(AppLocale::allCases[static_cast<std::size_t>((i + t) % 3)]);
        });
    for (auto& thread : threads)
        thread.join();

    const std::int64_t end = sw.generation();
    EXPECT_GT(end, start);
    std::lock_guard lock(mutex);
    // One call per effective change, each with its own generation, none skipped.
    ASSERT_EQ(static_cast<std::int64_t>(heard.size()), end - start);
    std::int64_t expected = start + 1;
    for (auto g : heard)
        EXPECT_EQ(g, expected++);
}

} // namespace
} // namespace ov
