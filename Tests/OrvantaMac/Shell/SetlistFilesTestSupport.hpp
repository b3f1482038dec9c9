#pragma once

// What the setlist file tools' tests share: a booted model with its own station and the test's dialogs, the
// tools on a window of their own with a save that goes through the model as the editor page's does, the
// status messages they flash, and the show as the engine holds it.

#include "EditorTestSupport.hpp"

#include "OrvantaMac/Setlist/SetlistFileActions.hpp"
#include "OrvantaMac/Setlist/SetlistPasteSheet.hpp"

#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

inline QString catalogText(std::string_view key, std::initializer_list<L10n::Arg> args = {}) {
    return QString::fromStdString(L10n::t(key, args));
}

inline SetlistItem setlistSong(std::string id, std::string title, std::optional<double> seconds = {}) {
    SetlistItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.durationSec = seconds;
    return item;
}

inline SetlistItem setlistDivider(std::string id, std::string title) {
    SetlistItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.divider = true;
    return item;
}

class SetlistFilesStation : public EditorStation {
protected:
    struct Flash {
        QString text;
        bool error = false;
        // Every save the tools asked for had been answered when the message came.
        bool savesAnswered = false;
    };

    void TearDown() override {
        // The tools and their dialogs go with their window, before the model.
        host_.reset();
        EditorStation::TearDown();
    }

    // The tools on a shown window of the given scheme.
    setlist::SetlistFileActions& makeActions(setlist::SetlistFileActions::Hooks hooks = {},
                                             bool dark = true) {
        host_ = std::make_unique<QWidget>();
        new Theme(host_.get(), dark);
        host_->setPalette(Theme::palette(dark));
        host_->resize(900, 640);
        host_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host_.get(), kLiveWaitMs));
        actions_ = new setlist::SetlistFileActions(
            *model_, host_.get(),
            [this](const QString& text, bool error) {
                flashes_.push_back({text, error, saveAnswers_.size() == saves_});
            },
            [this](std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
                   setlist::SetlistFileActions::SaveDone done) {
                save(std::move(items), std::move(fields), done);
            },
            std::move(hooks));
        return *actions_;
    }

    // As the editor page stores an item list: onto the setlist the model's edits build on.
    void save(std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
              setlist::SetlistFileActions::SaveDone done) {
        auto base = model_->setlistEditBase();
        if (!base) return;
        ++saves_;
        base->setlist = std::move(items);
        if (fields) base->setlistFields = std::move(*fields);
        model_->applySetlistEdit(std::move(*base), [this, done](std::optional<std::string> failure) {
            saveAnswers_.push_back(failure);
            if (done) done(std::move(failure));
        });
    }

    // Puts a setlist in place through the model and waits until the model shows it.
    void putSetlist(std::vector<SetlistItem> items, std::vector<SetlistField> fields = {}) {
        auto base = model_->setlistEditBase();
        ASSERT_TRUE(base);
        base->setlist = items;
        base->setlistFields = fields;
        std::optional<std::optional<std::string>> outcome;
        model_->applySetlistEdit(std::move(*base), [&](std::optional<std::string> f) { outcome = f; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*outcome) << **outcome;
        waitForShow([&](const ShowConfig& show) {
            return show.setlist.value_or(std::vector<SetlistItem>{}) == items &&
                   show.setlistFields.value_or(std::vector<SetlistField>{}) == fields;
        });
    }

    void renameShow(const std::string& name) {
        std::optional<std::optional<std::string>> renamed;
        model_->renameShow(model_->show()->id, name, [&](std::optional<std::string> f) { renamed = f; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return renamed.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*renamed) << **renamed;
        waitForShow([&](const ShowConfig& show) { return show.name == name; });
    }

    ShowConfig engineShow() { return engineRead<ShowConfig>(*model_->engine(), &ShowEngine::show); }
    std::vector<SetlistItem> engineItems() {
        return engineShow().setlist.value_or(std::vector<SetlistItem>{});
    }

    void waitForFlashes(std::size_t n) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return flashes_.size() >= n; }, kLiveWaitMs))
            << "no status message came";
    }
    // The only message is the error of a file that could not be written: the sentence, and under it the
    // system's reason on a line of its own, isolated.
    void expectOneWriteFailure() {
        ASSERT_EQ(flashes_.size(), 1u);
        EXPECT_TRUE(flashes_[0].error);
        const QStringList lines = flashes_[0].text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << flashes_[0].text.toStdString();
        EXPECT_EQ(lines[0], catalogText("p.shows.saveFailed"));
        EXPECT_TRUE(lines[1].size() > 2 && lines[1].startsWith(QChar(0x2068)) &&
                    lines[1].endsWith(QChar(0x2069)))
            << "the system's reason is missing: " << lines[1].toStdString();
    }
    // Runs the event loop until every save asked for has its answer (and whatever the answers started).
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveAnswers_.size() == saves_ && !model_->editPending(); },
                                    kLiveWaitMs));
        QCoreApplication::processEvents();
    }

    std::filesystem::path tempFile(const std::string& name) const {
        return std::filesystem::path(files_.path().toStdString()) / name;
    }

    QTemporaryDir files_;
    std::unique_ptr<QWidget> host_;
    setlist::SetlistFileActions* actions_ = nullptr;
    std::vector<Flash> flashes_;
    std::size_t saves_ = 0;
    std::vector<std::optional<std::string>> saveAnswers_;
};

} // namespace ov::test
