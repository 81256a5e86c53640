#pragma once

#include <functional>

#include <QDialog>
#include <QUrl>

#include "gui/screens/splash_services.hpp"

namespace orvella::gui {

// Opens a web address (or a "mailto:" link) with the desktop's program for
// it; false when no program took it.
using OpenUrl = std::function<bool(const QUrl&)>;
// QDesktopServices, with a failure logged.
bool open_in_browser(const QUrl& url);

// "Update Available": offers the download and lets the user continue. Enter
// presses the focused button ("Download Update" at first), Escape continues. It
// stays above its owner, whose window takes no clicks or keys while the
// prompt is open; its close box still works, so quitting from there goes
// through the window's shutdown question. Not blocking: the constructor shows
// the prompt and returns. The continue action runs exactly once, from
// "Continue anyway" or the close box, after the prompt has been closed; the
// prompt then deletes itself.
class UpdateDialog final : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(QWidget* owner, UpdateInfo info, std::function<void()> on_continue,
                 OpenUrl open_url = open_in_browser);

    // The text under the heading: the record's message, or the default sentence.
    [[nodiscard]] static QString message_text(const UpdateInfo& info);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void download();
    void continue_anyway();

    QObject* input_guard_ = nullptr;
    UpdateInfo info_;
    std::function<void()> on_continue_;
    OpenUrl open_url_;
    bool continued_ = false;
};

}  // namespace orvella::gui
