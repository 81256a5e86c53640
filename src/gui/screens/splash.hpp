#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QColor>
#include <QFrame>

#include "gui/screens/splash_services.hpp"

class QLabel;
class QProgressBar;

namespace orvella::gui {

// The download fields that the installer's thread writes and the splash
// reads. One mutex covers all three, so an outcome is never seen without its
// error text or the reverse.
struct DownloadProgress {
    enum class State { Running, Succeeded, Failed };
    struct Snapshot {
        double fraction = 0.0;
        std::string message;
        State state = State::Running;
        std::optional<std::string> error;
    };

    void reset();
    void report(double fraction, const std::string& message);
    void finish(const InstallOutcome& outcome);
    [[nodiscard]] Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    Snapshot data_;
};

// The start-up splash: tool check (and one-time download), install ping and
// update check in timed steps, then the update record handed to `on_ready`,
// never before the minimum display time has passed.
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
    void _check_tools();
    void _start_download();
    void _poll_download();
    void _ping();
    void _check_update();
    void _hand_over();

    void set_status(const QString& text, const QColor& color);
    void set_progress(double value);

    ReadyCallback on_ready_;
    SplashServices services_;
    std::chrono::steady_clock::time_point started_;
    int minimum_display_ms_ = 2000;
    UpdateInfo update_info_;
    std::shared_ptr<DownloadProgress> download_;
    double progress_ = 0.0;
    bool handed_over_ = false;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace orvella::gui
