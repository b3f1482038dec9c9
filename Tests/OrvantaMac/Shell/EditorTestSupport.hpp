#pragma once

// What the show editor's tests share: a model booted with its own station over a real engine and store, with
// file dialogs and questions answered by the test on the next turn of the event loop (as a person would,
// later), the editor page opened in the main window or in a window of its own with a chosen scheme and
// direction, and reads of the engine's own state.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Editor/ShowEditorPage.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"

#include "OVDesign/Theme.hpp"

#include <QRect>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// Answers every file choice and question on the next turn of the event loop, with what the test set.
class TestDialogs final : public FileDialogProvider, public AlertProvider {
public:
    void chooseFileToSave(Request request, Answer answer) override {
        saves.push_back(request);
        later([answer, choice = saveChoice] { answer(choice); });
    }
    void chooseFileToOpen(Request request, Answer answer) override {
        opens.push_back(request);
        later([answer, choice = openChoice] { answer(choice); });
    }
    void inform(Alert alert) override { notices.push_back(std::move(alert)); }
    void ask(Alert alert, std::function<void(bool)> answer) override {
        questions.push_back(std::move(alert));
        later([answer, yes = confirm] { answer(yes); });
    }

    // None: the dialog is cancelled.
    std::optional<std::filesystem::path> saveChoice;
    std::optional<std::filesystem::path> openChoice;
    bool confirm = true;
    std::vector<Request> saves;
    std::vector<Request> opens;
    std::vector<Alert> questions;
    std::vector<Alert> notices;

private:
    static void later(std::function<void()> step) { QTimer::singleShot(0, qApp, std::move(step)); }
};

// Holds every worker of the application's thread pool, so that work handed to the pool meanwhile waits.
// `release()` lets it run, waits until it is done and until what it posted to the main thread has been
// delivered; going without `release()` lets the workers go as well.
class HeldWorkers {
public:
    HeldWorkers() : workers_(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < workers_; ++i)
            QThreadPool::globalInstance()->start([this] { held_.acquire(); });
    }
    ~HeldWorkers() {
        if (!released_) held_.release(workers_);
        QThreadPool::globalInstance()->waitForDone();
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void release() {
        released_ = true;
        held_.release(workers_);
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kLiveWaitMs)) << "the pool's work never ended";
        // Posted after everything the workers posted, so delivered after it.
        bool delivered = false;
        QMetaObject::invokeMethod(
            qApp, [&delivered] { delivered = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, kLiveWaitMs));
    }

private:
    const int workers_;
    QSemaphore held_;
    bool released_ = false;
};

// Runs the event loop until everything queued on it so far (a zero timer, a queued call, a dialog's answer)
// has been delivered: what a test then finds is all those steps did, however slow the machine.
inline void nextTurn() {
    bool reached = false;
    QTimer::singleShot(0, qApp, [&reached] { reached = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached; }, kLiveWaitMs));
}

// The engine's answer to one of its readers, waited for on the main thread.
template <class T>
T engineRead(ShowEngine& engine, void (ShowEngine::*reader)(ShowEngine::Done<T>), int waitMs = kLiveWaitMs) {
    struct Slot {
        std::mutex mutex;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    (engine.*reader)([slot](T value) {
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
    });
    const bool answered = QTest::qWaitFor(
        [&] {
            std::lock_guard lock(slot->mutex);
            return slot->value.has_value();
        },
        waitMs);
    EXPECT_TRUE(answered) << "the engine did not answer";
    std::lock_guard lock(slot->mutex);
    return slot->value.value_or(T{});
}

// A page of the main window alone in a window of the given scheme and direction.
template <class Page>
struct PageWindow {
    PageWindow(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight,
               QSize size = {1180, 900})
        : theme(new Theme(&window, dark)) {
        window.setLayoutDirection(direction);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new Page(model, &window);
        layout->addWidget(page);
        window.setAutoFillBackground(true);
        window.setPalette(Theme::palette(dark));
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kLiveWaitMs));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    QWidget window;
    Theme* theme;
    Page* page = nullptr;
};
// The show editor page alone in a window.
using EditorWindow = PageWindow<editor::ShowEditorPage>;

// A model with its own station joined, the test's dialogs, and the main window on the show editor section.
class EditorStation : public JoinedStation {
protected:
    void TearDown() override {
        // The page saves what waits as it goes: before the model does.
        window_.reset();
        JoinedStation::TearDown();
    }

    AppModel& bootEditor() {
        options_.fileDialogs = &dialogs_;
        options_.alerts = &dialogs_;
        return bootJoined();
    }

    // The main window, shown, with `section` chosen; the page of that section.
    QWidget* openSection(PanelSection section) {
        if (!window_) {
            window_ = std::make_unique<MainWindow>(*model_);
            window_->resize(1240, 900);
            window_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kLiveWaitMs));
        }
        model_->setPanelSectionRequest(section);
        return window_->view()->page();
    }
    // The main window, shown, with the show editor section chosen; the page of that section.
    editor::ShowEditorPage& openEditor() {
        openSection(PanelSection::showEditor);
        return *editorPage();
    }
    // The page the main window shows now, if it is the editor.
    editor::ShowEditorPage* editorPage() const {
        return window_ ? qobject_cast<editor::ShowEditorPage*>(window_->view()->page()) : nullptr;
    }
    // Leaves the editor for the live page; the editor page is gone when this returns.
    void leaveEditor() {
        model_->setPanelSectionRequest(PanelSection::live);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits until the model's show satisfies `holds` and no edit is under way.
    void waitForShow(const std::function<bool(const ShowConfig&)>& holds) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return model_->show() && holds(*model_->show()) && !model_->editPending(); }, kLiveWaitMs));
    }

    // Renames a role in the page's working copy, as a card does.
    static void renameRole(editor::ShowEditorPage& page, const std::string& roleId, const std::string& name) {
        page.workingCopy().modify([&](ShowEngine::ShowEdit& copy) {
            for (Role& role : copy.roles)
                if (role.id == roleId) {
                    role.name = name;
                    return true;
                }
            return false;
        });
    }

    TestDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;
};

// A show as a crew prepares it: production and eight roles, four groups, a few talk buttons and cues.
inline ShowEngine::ShowEdit realisticShow() {
    const auto role = [](const char* id, const char* name, const char* color,
                         std::optional<std::vector<RolePermission>> permissions = std::nullopt) {
        return Role{id, name, color, std::move(permissions), std::nullopt};
    };
    ShowEngine::ShowEdit copy;
    copy.showId = "show-gala";
    copy.generation = 3;
    copy.roles = {
        role("production", "Production", "#64748B"),
        role("sm", "Stage manager", "#3B82F6",
             std::vector{RolePermission::setlist, RolePermission::setlistJump}),
        role("sound", "Sound", "#22C55E", std::vector{RolePermission::setlist}),
        role("lights", "Lights", "#F97316"),
        role("video", "Video", "#EF4444", std::vector{RolePermission::setlistAlert}),
        role("stage-left", "Stage left", "#EAB308"),
        role("stage-right", "Stage right", "#14B8A6"),
        role("spot", "Follow spot", "#EC4899"),
        role("band", "Band leader", "#8B5CF6", std::vector{RolePermission::setlist}),
    };
    copy.groups = {
        {"g-crew", "Crew", {"sm", "stage-left", "stage-right"}},
        {"g-tech", "Tech desk", {"sound", "lights", "video"}},
        {"g-stage", "Stage", {"stage-left", "stage-right", "spot"}},
        {"g-all", "Everyone on headsets", {}},
    };
    copy.buttons = {
        {"b1", "sm", "Sound", PttButtonKind::direct, "sound", 0, 0},
        {"b2", "sm", "Crew", PttButtonKind::group, "g-crew", 0, 1},
        {"b3", "sound", "SM", PttButtonKind::direct, "sm", 0, 0},
        {"b4", "lights", "Sound", PttButtonKind::quick, "sound", 1, 0},
        {"b5", "band", "Tech", PttButtonKind::group, "g-tech", 0, 0},
    };
    copy.cues = std::vector<StageCue>{
        {"c1", "Standby", std::nullopt, "__all__", "#F5A524", true, 0},
        {"c2", "Go", std::nullopt, "sound", "#22C55E", false, 1},
    };
    return copy;
}

// Lets the layouts in `root`'s window settle: a label that wraps, a row that elides or a window just resized
// may take several passes of events before every widget has its final geometry, and more on a busy machine.
// Done once two passes in a row moved nothing; false when the deadline came first.
inline bool settleLayouts(QWidget& root, int waitMs = kLiveWaitMs) {
    QWidget& window = *root.window();
    const auto geometries = [&] {
        std::vector<QRect> all{window.geometry()};
        for (const QWidget* widget : window.findChildren<QWidget*>())
            all.push_back(QRect(widget->mapTo(&window, QPoint()), widget->size()));
        return all;
    };
    std::vector<QRect> before = geometries();
    int quiet = 0;
    return QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            std::vector<QRect> now = geometries();
            quiet = now == before ? quiet + 1 : 0;
            before = std::move(now);
            return quiet >= 2;
        },
        waitMs);
}

// The name of the role of that id; empty when there is none.
inline std::string roleNameIn(const std::vector<Role>& roles, const std::string& roleId) {
    for (const Role& role : roles)
        if (role.id == roleId) return role.name;
    return {};
}
inline std::string roleNameIn(const ShowConfig& show, const std::string& roleId) {
    return roleNameIn(show.roles, roleId);
}

} // namespace ov::test
