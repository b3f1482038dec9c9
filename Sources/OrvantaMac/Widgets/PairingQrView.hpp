#pragma once

// The card that pairs a crew device: a title, the QR code of the station's pairing link with a hint how
// to scan it (or, while the server is still starting or once its start failed, a line that says so), and
// the six-digit pairing code to type by hand. It follows the model's pairing link, code and start-up error;
// it is always laid out right to left.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace ov {

class AppModel;
class Theme;

class PairingQrView final : public QWidget {
    Q_OBJECT

public:
    // Each module of the code is this many pixels wide in the generated image.
    static constexpr int moduleScale = 12;
    // The code is drawn this many points square, inside a white margin of `quietMargin`.
    static constexpr int codeSide = 260;
    static constexpr int quietMargin = 10;

    explicit PairingQrView(AppModel& model, QWidget* parent = nullptr);
    ~PairingQrView() override;
    Q_DISABLE_COPY_MOVE(PairingQrView)

    // The colour scheme of the card's background and texts; the code stays black on white in both. Shown in
    // a window with a theme, the card follows that theme's scheme.
    void setDark(bool dark);
    bool dark() const noexcept { return dark_; }

    // What the card shows: the link's code (or, when there is no link or no image, that the server is
    // still starting, or that it is not running once its start failed) and the pairing code. The model's
    // link, code and start-up error keep them current.
    void showPairing(const std::optional<std::string>& link, const std::string& code,
                     bool serverFailed = false);
    // The code is shown (not the booting text).
    bool showsCode() const;

    // The QR code of the UTF-8 bytes of `text` at error correction level M, black modules on white, each
    // module `moduleScale` pixels square and no margin; a null image when the text cannot be encoded.
    static QImage qrImage(const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class CodeImage;

    void buildWidgets();
    void showModel();
    void showColors();
    void followTheme();

    AppModel& model_;
    bool dark_ = true;
    QPointer<Theme> theme_;
    QLabel* title_ = nullptr;
    CodeImage* code_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* booting_ = nullptr;
    QLabel* manualLabel_ = nullptr;
    QLabel* manualCode_ = nullptr;
};

} // namespace ov
