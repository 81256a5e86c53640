#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QColor>
#include <QFrame>

#include "gui/screens/splash_services.hpp"
#include "gui/ui_task.hpp"

class QLabel;
class QProgressBar;
class QTimer;

namespace orvella::gui {

// The installer's last progress report, written on its thread and read by
// the splash. One mutex covers both fields, so a message is never shown with
// another report's fraction. The outcome travels to the splash as one value.
struct DownloadProgress {
    struct Snapshot {
        double fraction = 0.0;
        std::string message;
    };

    void reset();
    void report(double fraction, const std::string& message);
    [[nodiscard]] Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    Snapshot data_;
};

// The start-up splash: tool check (and one-time download), install ping and
// update check in timed steps, then the update record handed to `on_ready`,
// never before the minimum display time has passed. The download and the two
// backend calls run on background threads, so the window keeps answering;
// the two backend calls together get at most `SplashServices::backend_bound`,
// after which the splash goes on with no update.
class SplashScreen final : public QFrame {
    Q_OBJECT
public:
    using ReadyCallback = std::function<void(const UpdateInfo&)>;

    SplashScreen(QWidget* parent, ReadyCallback on_ready, SplashServices services = default_splash_services());

    [[nodiscard]] QString status_text() const;
    [[nodiscard]] QColor status_color() const;
    [[nodiscard]] double progress() const { return progress_; }
    [[nodiscard]] int minimum_display_ms() const { return minimum_display_ms_; }

private:
    // Where the backend calls stand; the bound ends any state before `done`.
    enum class Backend { not_started, ping, between, update, done };

    void _check_tools();
    void _start_download();
    // Shows the installer's last report (posted from its thread).
    void _show_download();
    void _download_finished(const InstallOutcome& outcome);
    void _ping();
    void _ping_answered();
    void _check_update();
    void _update_checked(const UpdateInfo& info);
    void _backend_bound_ran_out();
    void _hand_over();

    void set_status(const QString& text, const QColor& color);
    void set_progress(double value);

    ReadyCallback on_ready_;
    SplashServices services_;
    std::chrono::steady_clock::time_point started_;
    int minimum_display_ms_ = 2000;
    UpdateInfo update_info_;
    std::shared_ptr<DownloadProgress> download_;
    CoalescedPost show_download_;
    bool downloading_ = false;
    Backend backend_ = Backend::not_started;
    QTimer* backend_bound_ = nullptr;
    double progress_ = 0.0;
    bool handed_over_ = false;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace orvella::gui
