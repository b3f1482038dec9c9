#pragma once

// The main window's content: the sidebar with a tile per section, the settings tile and the server's state,
// a hairline, and the page of the chosen section, which scrolls where the window is shorter or narrower than
// the page can be. It follows the sections other parts of the program ask for
// in the model, and offers to restore a backup file the operator opened: a show backup through the show
// import, a system backup through the system restore, each under a question and an outcome that say which it
// is; a file that is neither is refused with the reason, before any question. The question, the refusal and
// the outcome come up by themselves, over whatever the operator is doing: none takes an answer during its
// first second on screen, and the question's default is to keep things as they are. Built anew on every
// language switch; a page is built anew whenever its section is chosen.

#include "OrvantaMac/Model/OpenedBackup.hpp"
#include "OrvantaMac/Model/PanelSection.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>

class QHBoxLayout;
class QScrollArea;

namespace ov {

class AppModel;
class LiveView;
class SettingsGearButton;
class SidebarButton;

// The live section's page: the live view with the setlist card in its slot.
LiveView* makeLivePage(AppModel& model, QWidget* parent = nullptr);

class MainView final : public QWidget {
    Q_OBJECT

public:
    // The smallest size the window keeps on a screen with room for it; a smaller screen lowers it (the page
    // then scrolls what it cannot show).
    static constexpr QSize minimumContent{1060, 640};
    static constexpr int sidebarWidth = 84;

    explicit MainView(AppModel& model, QWidget* parent = nullptr);
    ~MainView() override;
    Q_DISABLE_COPY_MOVE(MainView)

    PanelSection section() const { return section_; }
    QWidget* page() const { return page_; }
    // The area the page sits in.
    QScrollArea* pageArea() const { return pageArea_; }
    // A tile click or its shortcut: shows the section (a new page only when it changes) and, unless it is
    // the live section, asks the model for a fresh show. The keyboard's focus, when it was on a tile or in
    // the page that goes, is then on the chosen section's tile; the model's requests move it alike.
    void choose(PanelSection section);
    // The names of the texts drawn cut short at the view's current size; empty when every text fits.
    QStringList elidedTexts() const;
    // The question about an opened backup file while it is up.
    QMessageBox* restoreQuestion() const { return restoreQuestion_; }

Q_SIGNALS:
    void settingsRequested();
    // A page was built for a section.
    void pageShown(ov::PanelSection section);

private:
    void buildWidgets();
    void connectModel();
    QWidget* buildSidebar();
    void showSection(PanelSection section);
    void setPage(QWidget* page);
    void showTheme();
    void followRequest();
    void offerRestore();
    void refuseOpenedFile(const char* reasonKey);
    void restore();

    AppModel& model_;
    PanelSection section_ = PanelSection::live;
    QHBoxLayout* layout_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* line_ = nullptr;
    QScrollArea* pageArea_ = nullptr;
    QWidget* page_ = nullptr;
    // The crew's hand-over question over the content.
    QWidget* handover_ = nullptr;
    QWidget* serverState_ = nullptr;
    std::array<SidebarButton*, 5> tiles_{};
    SettingsGearButton* settings_ = nullptr;
    QPointer<QMessageBox> restoreQuestion_;
    // What the question up asks to restore.
    BackupFileKind restoreKind_ = BackupFileKind::neither;
};

} // namespace ov
