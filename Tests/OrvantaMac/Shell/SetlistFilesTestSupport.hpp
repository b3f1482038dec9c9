#pragma once

// What the setlist file tools' tests share: a booted model with its own station and the test's dialogs, the
// tools on a window of their own with a save that goes through the model as the editor page's does, the
// status messages they flash and the notes they give next to the import, and the show as the engine holds
// it.

#include "EditorTestSupport.hpp"

#include "OrvantaMac/Setlist/SetlistFileActions.hpp"
#include "OrvantaMac/Setlist/SetlistPasteSheet.hpp"

#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QTemporaryDir>
#include <QTimer>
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
            [this](const QString& text) { importNotes_.push_back(text); }, std::move(hooks));
        return *actions_;
    }

    // As the editor page stores an item list: onto the setlist the model's edits build on.
    void save(std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
              setlist::SetlistFileActions::SaveDone done) {
        auto base = model_->setlistEditBase();
        if (!base) return;
        ++saves_;
        if (refuseSaves_) {
            // Refused as the engine refuses what its own rules catch that the tools could not see: later.
            QTimer::singleShot(0, host_.get(), [this, done, refusal = *refuseSaves_] {
                saveAnswers_.push_back(refusal);
                if (done) done(refusal);
            });
            return;
        }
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
    // The notes next to the import that were not taken away again (an empty one takes the last away).
    std::vector<QString> shownImportNotes() const {
        std::vector<QString> shown;
        for (const QString& note : importNotes_)
            if (!note.isEmpty()) shown.push_back(note);
        return shown;
    }
    void waitForImportNote() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !importNotes_.empty() && !importNotes_.back().isEmpty(); },
                                    kLiveWaitMs))
            << "no note came next to the import";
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
    // Every note the tools gave next to the import, empty ones (taking it away) included.
    std::vector<QString> importNotes_;
    std::size_t saves_ = 0;
    std::vector<std::optional<std::string>> saveAnswers_;
    // Set: every save is answered with this refusal instead of reaching the model.
    std::optional<std::string> refuseSaves_;
};

} // namespace ov::test
