#include "gui/screens/splash.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <random>

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "core/services/logging.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/card.hpp"

namespace orvella::gui {
namespace {

const QString NO_ERROR_TEXT = QStringLiteral("Check your internet and restart.");

std::shared_ptr<spdlog::logger> logger()
{
    return logging::get_logger("splash");
}

int draw_minimum_display_ms()
{
    std::random_device seed;
    std::mt19937 generator(seed());
    return std::uniform_int_distribution<int>(1500, 2500)(generator);
}

QString from_utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

InstallOutcome run_install(const std::function<InstallOutcome(const InstallProgress&)>& install,
                           const InstallProgress& progress)
{
    try {
        return install ? install(progress) : InstallOutcome{false, std::nullopt};
    } catch (...) {
        // A crash of the installer still has to let the splash move on.
        return InstallOutcome{false, std::nullopt};
    }
}

UpdateInfo no_update(const std::string& current)
{
    UpdateInfo info;
    info.current_version = current;
    info.latest_version = current;
    return info;
}

}  // namespace

void DownloadProgress::reset()
{
    const std::lock_guard lock(mutex_);
    data_ = Snapshot{};
}

void DownloadProgress::report(double fraction, const std::string& message)
{
    const std::lock_guard lock(mutex_);
    data_.fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    data_.message = message;
}

DownloadProgress::Snapshot DownloadProgress::snapshot() const
{
    const std::lock_guard lock(mutex_);
    return data_;
}

SplashScreen::SplashScreen(QWidget* parent, ReadyCallback on_ready, SplashServices services)
    : QFrame(parent), on_ready_(std::move(on_ready)), services_(std::move(services)),
      started_(std::chrono::steady_clock::now()), minimum_display_ms_(draw_minimum_display_ms()),
      download_(std::make_shared<DownloadProgress>()), show_download_(this, [this] { _show_download(); })
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qcolor(COLORS["bg"]));
    setPalette(palette);

    auto* centre = new QGridLayout(this);
    centre->setContentsMargins(40, 40, 40, 40);
    auto* card = new Card(this);
    card->set_fill(qcolor(COLORS["surface"]));
    card->set_radius(16);
    card->set_border(qcolor(COLORS["border"]), 1);
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    centre->addWidget(card, 0, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(48, 40, 48, 40);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);

    QFont title_font(QStringLiteral("Helvetica"));
    title_font.setPixelSize(26);
    title_font.setBold(true);
    auto* title = new QLabel(
        QString::fromUtf8(config::APP_DISPLAY_NAME.data(), static_cast<qsizetype>(config::APP_DISPLAY_NAME.size())),
        card);
    title->setFont(title_font);
    set_text_color(title, COLORS["text"]);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto* version =
        new QLabel(QStringLiteral("v") + QString::fromUtf8(config::APP_VERSION.data(),
                                                           static_cast<qsizetype>(config::APP_VERSION.size())),
                   card);
    version->setObjectName(QStringLiteral("version"));
    version->setFont(ui_font(13));
    set_text_color(version, COLORS["muted"]);
    column->addWidget(version, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    status_ = new QLabel(card);
    status_->setObjectName(QStringLiteral("status"));
    status_->setFont(ui_font(14));
    status_->setAlignment(Qt::AlignCenter);
    status_->setTextFormat(Qt::PlainText);
    column->addWidget(status_, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    bar_ = new QProgressBar(card);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedSize(280, 8);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 4px; }"
                                       "QProgressBar::chunk { background-color: %2; border-radius: 4px; }")
                            .arg(qhex(COLORS["surface_alt"]), qhex(COLORS["accent"])));
    column->addWidget(bar_, 0, Qt::AlignHCenter);

    backend_bound_ = new QTimer(this);
    backend_bound_->setSingleShot(true);
    connect(backend_bound_, &QTimer::timeout, this, [this] { _backend_bound_ran_out(); });

    set_status(QStringLiteral("Starting up\u2026"), qcolor(COLORS["muted"]));
    set_progress(0.1);
    QTimer::singleShot(200, this, [this] { _check_tools(); });
}

QString SplashScreen::status_text() const
{
    return status_->text();
}

QColor SplashScreen::status_color() const
{
    return status_->palette().color(QPalette::Active, QPalette::WindowText);
}

void SplashScreen::set_status(const QString& text, const QColor& color)
{
    status_->setText(text);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    status_->setPalette(palette);
}

void SplashScreen::set_progress(double value)
{
    progress_ = value;
    bar_->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 1000.0)));
}

void SplashScreen::_check_tools()
{
    Result<bool> present = Error{"no tool lookup"};
    try {
        if (services_.tools_present) {
            present = services_.tools_present();
        }
    } catch (const std::exception& error) {
        present = Error{error.what()};
    } catch (...) {
        present = Error{"unknown failure"};
    }
    if (!present) {
        // The lookup itself broke: go on as after a failed download.
        logger()->warn("Video encoding component check failed: {}", present.error().message);
        set_status(QStringLiteral("Could not download video encoding component.\n") + NO_ERROR_TEXT,
                   qcolor(COLORS["warning"]));
        set_progress(0.5);
        QTimer::singleShot(1600, this, [this] { _ping(); });
        return;
    }
    if (present.value()) {
        set_status(QStringLiteral("Video encoding component ready"), qcolor(COLORS["muted"]));
        set_progress(0.3);
        QTimer::singleShot(150, this, [this] { _ping(); });
        return;
    }
    _start_download();
}

void SplashScreen::_start_download()
{
    download_->reset();
    downloading_ = true;
    set_status(QStringLiteral("Downloading video encoding component (one-time setup)\u2026"), qcolor(COLORS["muted"]));
    set_progress(0.15);
    // The reports only store and ask for one redraw; many of them between two
    // turns of the event loop cost one.
    const InstallProgress progress = [download = download_, shown = show_download_](double fraction,
                                                                                    const std::string& message) {
        download->report(fraction, message);
        shown.request();
    };
    const bool started = run_then_callback(
        this, [install = services_.install_tools, progress] { return run_install(install, progress); },
        [this](const InstallOutcome& outcome) { _download_finished(outcome); });
    if (!started) {
        _download_finished(InstallOutcome{false, std::nullopt});
    }
}

void SplashScreen::_show_download()
{
    if (!downloading_) {
        return;
    }
    const auto snapshot = download_->snapshot();
    if (!snapshot.message.empty()) {
        set_status(from_utf8(snapshot.message), qcolor(COLORS["muted"]));
    }
    set_progress(0.15 + 0.35 * snapshot.fraction);
}

void SplashScreen::_download_finished(const InstallOutcome& outcome)
{
    // The last report first, at once replaced by the outcome.
    _show_download();
    downloading_ = false;
    if (outcome.ok) {
        set_status(QStringLiteral("Video encoding component installed"), qcolor(COLORS["muted"]));
        set_progress(0.5);
        QTimer::singleShot(200, this, [this] { _ping(); });
        return;
    }
    const QString reason = outcome.error && !outcome.error->empty() ? from_utf8(*outcome.error) : NO_ERROR_TEXT;
    set_status(QStringLiteral("Could not download video encoding component.\n") + reason, qcolor(COLORS["warning"]));
    set_progress(0.5);
    QTimer::singleShot(1600, this, [this] { _ping(); });
}

void SplashScreen::_ping()
{
    if (backend_ != Backend::not_started) {
        return;
    }
    set_status(QStringLiteral("Starting\u2026"), qcolor(COLORS["muted"]));
    set_progress(0.55);
    backend_ = Backend::ping;
    backend_bound_->start(services_.backend_bound);
    const bool started = run_then_callback(
        this,
        [ping = services_.report_install_ping] {
            try {
                if (ping) {
                    ping();
                }
            } catch (...) {
                // The ping is informational; nothing may stop start-up because of it.
            }
        },
        [this] { _ping_answered(); });
    if (!started) {
        _ping_answered();
    }
}

void SplashScreen::_ping_answered()
{
    if (backend_ != Backend::ping) {
        return;  // the bound ran out first
    }
    backend_ = Backend::between;
    QTimer::singleShot(100, this, [this] { _check_update(); });
}

void SplashScreen::_check_update()
{
    if (backend_ != Backend::between) {
        return;
    }
    backend_ = Backend::update;
    set_status(QStringLiteral("Checking for updates\u2026"), qcolor(COLORS["muted"]));
    set_progress(0.9);
    const std::string current(config::APP_VERSION);
    const bool started = run_then_callback(
        this,
        [check = services_.check_update, current] {
            UpdateInfo info = no_update(current);
            try {
                if (check) {
                    info = check(current);
                }
            } catch (const std::exception& error) {
                logger()->warn("Update check failed: {}", error.what());
            } catch (...) {
                logger()->warn("Update check failed");
            }
            return info;
        },
        [this](const UpdateInfo& info) { _update_checked(info); });
    if (!started) {
        _update_checked(no_update(current));
    }
}

void SplashScreen::_update_checked(const UpdateInfo& info)
{
    if (backend_ != Backend::update) {
        return;  // the bound ran out first
    }
    backend_ = Backend::done;
    backend_bound_->stop();
    update_info_ = info;
    set_progress(1.0);
    set_status(QStringLiteral("Ready"), qcolor(COLORS["muted"]));
    _hand_over();
}

void SplashScreen::_backend_bound_ran_out()
{
    if (backend_ == Backend::not_started || backend_ == Backend::done) {
        return;
    }
    const auto seconds = std::chrono::duration<double>(services_.backend_bound).count();
    logger()->warn("The update service did not answer within {:g} s; starting without the update check", seconds);
    // The answer that may still come finds the splash past it and is dropped.
    backend_ = Backend::update;
    _update_checked(no_update(std::string(config::APP_VERSION)));
}

void SplashScreen::_hand_over()
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    const auto remaining = std::max<long long>(0, minimum_display_ms_ - static_cast<long long>(elapsed));
    // A coarse timer may fire up to 5 % early; the minimum display time is a floor.
    QTimer::singleShot(static_cast<int>(remaining), Qt::PreciseTimer, this, [this] {
        if (handed_over_) {
            return;
        }
        handed_over_ = true;
        if (on_ready_) {
            on_ready_(update_info_);
        }
    });
}

}  // namespace orvella::gui
