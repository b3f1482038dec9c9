#pragma once

// The live page's "Show server" card: whether the show server is live and whether devices find it on the
// network, the pre-show check, the address devices connect to, how devices find the show, the computer's
// critical health warnings, the pairing code with its two-step rotation, and the pairing QR code.
//
// The card follows the model's signals: the status line redraws on `serverRunning` and
// `publicationState` (a stopped model's server reads as off), the address line on `pairingLink` and
// `controlPort`, the warnings on `criticalWarnings`, the code on `pairingCode`. Its own states (the QR pop-up
// and the pre-show sheet shown, the rotation armed) start over with the card.

#include "OVDesign/OVCard.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ov {

class OVLabel;
class OVStatusDot;

namespace live {

class LiveButton;
class PreshowCheckView;

// The QR button: a 76 x 60 tile on the raised surface with the "qrcode" symbol over its label, both in the
// accent colour. The label breaks where line breaking allows (at spaces, after a hyphen) into two lines at
// most, a point or two smaller if it must, and is elided only as a last resort, so that every language
// keeps the tile's size. It takes focus from the keyboard only and shows its ring only then.
class QrTile final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QrTile)

public:
    static constexpr QSize tileSize{76, 60};

    QrTile(const QString& label, QWidget* parent);

    QSize sizeHint() const override { return tileSize; }
    QSize minimumSizeHint() const override { return tileSize; }
    // True when the label could not be shown whole.
    bool isElided() const;
    // The label's lines as drawn.
    QStringList labelLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QStringList fittedLines(QFont* used, bool* cut) const;
    QStringList wrapped(const QFont& font, int room, bool* cut) const;

    bool focusByKey_ = false;
};

class ServerCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerCard)

public:
    // How long a running server may be unpublished (its entry being registered) before the card says so.
    static constexpr std::chrono::milliseconds unpublishedGrace{4000};
    // The least width the status text keeps beside the pre-show button; below it the button goes under.
    static constexpr int statusMinWidth = 160;

    // The whole card, titled "Show server". `clock` times the rotation's confirmation (tests give their
    // own); empty: a monotonic clock.
    explicit ServerCard(AppModel& model, QWidget* parent = nullptr, TwoStepGuard::Clock clock = {});
    ~ServerCard() override;

    // The host that a pairing link hands to devices: the percent-decoded value of the first query item
    // named "host". None when the link has no query, no such item, or the item has no "=" at all; an
    // item "host=" gives an empty host.
    static std::optional<QString> linkHost(const QString& link);

    // The text of the address line for a link and a port; none when the line is left out.
    static std::optional<QString> addressText(const std::optional<std::string>& link, std::uint16_t port);

    bool qrShown() const noexcept { return qrShown_; }
    bool preshowShown() const noexcept { return preshowShown_; }
    bool rotationArmed() const noexcept { return guard_.armed(); }
    // Back to "Rotate code" without rotating.
    void disarmRotation();

    OVStatusDot* statusDot() const { return dot_; }
    OVLabel* statusLabel() const { return status_; }
    LiveButton* preshowButton() const { return preshowButton_; }
    // The address line (hidden while it cannot be built) and its selectable address.
    QWidget* addressRow() const { return addressRow_; }
    QLabel* addressLabel() const { return address_; }
    OVLabel* discoveryHint() const { return hint_; }
    // The warning lines' texts, top to bottom.
    QStringList warningTexts() const;
    OVLabel* codeLabel() const { return code_; }
    LiveButton* rotateButton() const { return rotate_; }
    LiveButton* confirmButton() const { return confirm_; }
    QrTile* qrButton() const { return qrButton_; }
    // While a running server's entry is being registered, the card still says it is live; once the grace
    // ends (or this is called) it says the server is not published.
    bool unpublishedGraceRunning() const { return grace_.isActive(); }
    void endUnpublishedGrace();
    // While shown; null otherwise.
    PreshowCheckView* preshowSheet() const;
    // Made on the first click of the QR button.
    PairingPopover* pairingPopover() const { return popover_; }

Q_SIGNALS:
    void qrShownChanged(bool shown);
    void preshowShownChanged(bool shown);

private:
    QWidget* buildStatusColumn();
    QWidget* buildCodeColumn();
    void showStatus();
    void showAddress();
    void showWarnings();
    void showCode();
    void showRotation();
    void openPreshow();
    void openQr();
    void setQrShown(bool shown);
    void setPreshowShown(bool shown);

    AppModel& model_;
    TwoStepGuard guard_;
    bool qrShown_ = false;
    bool preshowShown_ = false;
    QTimer grace_;
    bool graceOver_ = false;

    OVStatusDot* dot_ = nullptr;
    OVLabel* status_ = nullptr;
    LiveButton* preshowButton_ = nullptr;
    QWidget* addressRow_ = nullptr;
    QLabel* address_ = nullptr;
    OVLabel* hint_ = nullptr;
    QWidget* warnings_ = nullptr;
    QVBoxLayout* warningLines_ = nullptr;
    OVLabel* code_ = nullptr;
    LiveButton* rotate_ = nullptr;
    LiveButton* confirm_ = nullptr;
    QrTile* qrButton_ = nullptr;
    QPointer<PreshowCheckView> sheet_;
    PairingPopover* popover_ = nullptr;
};

} // namespace live
} // namespace ov
