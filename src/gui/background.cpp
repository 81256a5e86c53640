/*
 * Builds the tray icon and the desktop notices and ties them to the monitor, the creator store and
 * the notifier, each of which may be null. Changes reported on other threads come back to the
 * user-interface thread as posted calls: status changes end in update_counts(), notices in
 * DesktopNotices::show(). A click on a notice goes the other way, from its target to a tab key and
 * then to the caller's actions. The constructor does all this wiring and makes the tray first,
 * because the notices may be shown through it.
 */
#include "gui/background.hpp"

#include "core/monitor/monitor.hpp"
#include "core/notify/notifier.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/logging.hpp"
#include "core/services/window_state.hpp"

namespace orvella::gui {
namespace {

constexpr const char* TRAY_HINT_KEY = "tray_hint_shown";

std::shared_ptr<spdlog::logger> logger()
{
    return logging::get_logger("app");
}

}  // namespace

Background::Background(QObject* parent, Parts parts, Actions actions)
    : QObject(parent), parts_(std::move(parts)), actions_(std::move(actions))
{
    if (parts_.tray_available) {
        tray_ = new Tray(this, parts_.icon,
                         Tray::Actions{
                             .show_window = actions_.show_window,
                             .start_all = [this] { start_all(); },
                             .pause_all = [this] { pause_all(); },
                             .quit = actions_.quit,
                         });
        // Statuses come from the loop and the recording threads: many
        // changes, one recount on this thread.
        recount_ = std::make_unique<CoalescedPost>(this, [this] { update_counts(); });
        if (parts_.monitor != nullptr) {
            parts_.monitor->add_status_listener(
                [recount = *recount_](const std::string&, const std::string&) { recount.request(); });
        }
        if (parts_.creators != nullptr) {
            parts_.creators->add_listener([recount = *recount_] { recount.request(); });
        }
        // The listeners only report later changes, so the first count is taken here.
        update_counts();
    }

    // tray_ is null here when no tray is available, so a maker has to accept that. If the maker
    // returns null, neither clicks nor the notifier get connected, while the tray keeps working.
    notices_ = parts_.make_notices ? parts_.make_notices(this, tray_) : make_desktop_notices(this, tray_);
    if (notices_ == nullptr) {
        return;
    }
    connect(notices_, &DesktopNotices::activated, this, [this](NoticeTarget target) {
        if (actions_.show_window) {
            actions_.show_window();
        }
        if (actions_.show_tab) {
            actions_.show_tab(QString::fromLatin1(target_tab(target)));
        }
    });
    if (parts_.notifier != nullptr) {
        // Called on the notifier's thread: only post. Dropped once the notices are gone.
        parts_.notifier->add_sink([link = UiLink(notices_), notices = notices_](const Notice& notice) {
            // The notice is captured by value, because the posted call runs after the sink has
            // returned and its reference may be gone.
            link.post([notices, notice] { notices->show(notice); });
        });
    }
}

void Background::update_counts()
{
    if (tray_ == nullptr || parts_.monitor == nullptr) {
        return;
    }
    auto statuses = parts_.monitor->get_all_statuses();
    if (!statuses) {
        return;  // the list cannot be read now; the next change tries again
    }
    tray_->show_counts(count_statuses(statuses.value()));
}

void Background::window_hidden()
{
    logger()->info("The window was closed; Orvella keeps monitoring and recording in the tray");
    if (tray_ == nullptr) {
        return;
    }
    // Without a tray the function has already returned, so the hint is not marked as given when
    // nobody saw it.
    if (parts_.state != nullptr && bool_field(parts_.state->load(), TRAY_HINT_KEY)) {
        return;
    }
    tray_->say(QStringLiteral("Orvella is still running"),
               QStringLiteral("Monitoring and recordings go on while the window is closed. Use this icon to show "
                              "the window again or to quit."));
    if (parts_.state != nullptr) {
        // Saved only after the hint was shown. If saving fails, the hint may simply appear again
        // the next time the window is hidden.
        if (auto saved = parts_.state->update({{TRAY_HINT_KEY, true}}); !saved) {
            logger()->warn("Could not remember that the tray hint was given: {}", saved.error().message);
        }
    }
}

void Background::leave()
{
    if (tray_ != nullptr) {
        tray_->hide();
    }
}

// Runs from the tray menu. A failure is only logged, and the tray's numbers follow through the
// status listener rather than from here.
void Background::start_all()
{
    if (parts_.monitor == nullptr) {
        return;
    }
    if (auto done = parts_.monitor->start_all(); !done) {
        logger()->error("Could not start monitoring: {}", done.error().message);
    }
}

void Background::pause_all()
{
    if (parts_.monitor == nullptr) {
        return;
    }
    if (auto done = parts_.monitor->pause_all(); !done) {
        logger()->error("Could not pause monitoring: {}", done.error().message);
    }
}

}  // namespace orvella::gui
