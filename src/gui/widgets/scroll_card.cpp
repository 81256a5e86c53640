/*
 * Scrolls a content widget by moving it inside a canvas that clips it, in step with a scroll bar.
 * resync measures the content and sets the region height; set_offset is the one place that changes
 * the offset, and the wheel, the bar, focus moves and callers all end there. An event filter calls
 * resync when the canvas resizes or the content asks for layout, and takes wheel events while the
 * pointer is inside. set_content has to come first, since without content resync does nothing.
 */
#include "gui/widgets/scroll_card.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLayout>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "gui/theme.hpp"
#include "gui/ui_post.hpp"

namespace orvella::gui {
namespace {

constexpr bool IS_MAC =
#ifdef Q_OS_MACOS
    true;
#else
    false;
#endif

QString scrollbar_sheet(const QColor& track)
{
    return QStringLiteral("QScrollBar:vertical { background: %1; width: 12px; margin: 0px; border: none; }"
                          "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 28px;"
                          " margin: 2px; }"
                          "QScrollBar::handle:vertical:hover { background: %3; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                          " { height: 0px; border: none; background: none; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(track.name(), qhex(COLORS["scrollbar"]), qhex(COLORS["scrollbar_hover"]));
}

}  // namespace

double smooth_scroll_top(double first, double last, double delta, bool mac)
{
    const double visible = std::max(last - first, 0.01);
    // With a view from 0.2 to 0.6, visible is 0.4. Off macOS a delta of 120 gives a step of -0.032
    // and a new top of 0.168; 240 would give -0.064 but is capped at -0.048, so 0.152. On macOS a
    // delta of 1 gives -0.004.
    double step = mac ? -delta * 0.01 * visible : -(delta / 120.0) * 0.08 * visible;
    step = std::clamp(step, -0.12 * visible, 0.12 * visible);
    // The top stops at 1 - visible, so the view does not run past the end, and content that fits
    // entirely stays at 0.
    return std::clamp(first + step, 0.0, std::max(0.0, 1.0 - visible));
}

ScrollCard::ScrollCard(QWidget* parent, const ScrollOptions& options, const QColor& default_fill, int default_radius,
                       int inset, const QColor& canvas_color)
    : Card(parent)
{
    set_fill(options.fill.value_or(default_fill));
    set_radius(options.corner_radius.value_or(default_radius));
    set_border(options.border_color, options.border_width);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(inset, inset, inset, inset);
    grid->setSpacing(0);

    canvas_ = new QWidget(this);
    canvas_->setAutoFillBackground(true);
    QPalette palette = canvas_->palette();
    palette.setColor(QPalette::Window, canvas_color);
    canvas_->setPalette(palette);
    canvas_->setFocusPolicy(Qt::NoFocus);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas_->installEventFilter(this);

    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setStyleSheet(scrollbar_sheet(canvas_color));
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->setRange(0, 0);
    connect(bar_, &QScrollBar::valueChanged, this, [this](int value) { set_offset(value); });

    grid->addWidget(canvas_, 0, 0);
    grid->addWidget(bar_, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    // Tab onto a field below the fold must not leave the user typing blind.
    // A click needs no help: what it hit is already in view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
        if (now != nullptr && content_ != nullptr && QGuiApplication::mouseButtons() == Qt::NoButton &&
            content_->isAncestorOf(now)) {
            bring_into_view(now);
        }
    });
}

void ScrollCard::set_content(QWidget* content)
{
    content_ = content;
    content->setParent(canvas_);
    content->move(0, 0);
    content->installEventFilter(this);
    content->show();
    resync();
}

void ScrollCard::sync()
{
    if (sync_pending_) {
        return;
    }
    sync_pending_ = true;
    // Calls made before the timer fires share one resync, and the flag is cleared first so that a
    // sync asked for during it queues another. The timer is dropped if the card is deleted.
    QTimer::singleShot(0, this, [this] {
        sync_pending_ = false;
        resync();
    });
}

void ScrollCard::resync()
{
    if (content_ == nullptr || in_resync_) {
        return;
    }
    // Activating the layout and setting the geometry can send events that come back here through
    // the event filter; the flag stops that recursion.
    in_resync_ = true;
    if (QLayout* layout = content_->layout()) {
        layout->activate();
    }
    const int width = std::max(1, canvas_->width());
    // heightForWidth gives -1 when the height does not depend on the width; the size hint then
    // decides.
    int height = content_->heightForWidth(width);
    if (height < 0) {
        height = content_->sizeHint().height();
    }
    region_height_ = std::max(1, height);
    content_->setGeometry(0, -offset_, width, region_height_);
    // Clamps the old offset to the new region: at offset 600 with a 300 px canvas, content
    // shrinking from 1000 to 500 px moves the view to 200.
    set_offset(offset_);
    in_resync_ = false;
}

void ScrollCard::force_paint()
{
    if (content_ == nullptr) {
        return;
    }
    // Kept because the nudges below are clamped. At the bottom, with offset 700, region 1000 and
    // canvas 300, the step down stays at 700 and the step up lands on 670.
    const int kept = offset_;
    process_idle_work();
    resync();
    content_->hide();
    process_idle_work();
    if (content_ == nullptr) {
        return;
    }
    content_->show();
    resync();
    // One unit down and back up wakes every platform's painting; the view
    // then returns exactly where it was, even at the very bottom.
    set_offset(offset_ + line_step());
    set_offset(offset_ - line_step());
    set_offset(kept);
    canvas_->update();
    content_->update();
}

std::pair<double, double> ScrollCard::view() const
{
    // region_height_ is at least 1, so this never divides by zero. Offset 200 with canvas 300 and
    // region 1000 gives 0.2 and 0.5; content shorter than the canvas gives 0 and 1.
    const double total = region_height_;
    const double first = offset_ / total;
    const double last = std::min(1.0, (offset_ + canvas_->height()) / total);
    return {first, std::max(first, last)};
}

void ScrollCard::move_view_to(double first)
{
    // lround has no defined result for NaN or infinity. A fraction such as -0.1 is left for
    // set_offset to clamp.
    if (!std::isfinite(first)) {
        return;
    }
    set_offset(static_cast<int>(std::lround(first * region_height_)));
}

void ScrollCard::scroll_wheel(double delta)
{
    const auto [first, last] = view();
    move_view_to(smooth_scroll_top(first, last, delta, IS_MAC));
}

void ScrollCard::bring_into_view(QWidget* widget)
{
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(widget)] {
        if (target == nullptr || content_ == nullptr || !content_->isAncestorOf(target)) {
            return;
        }
        resync();
        constexpr int MARGIN = 16;
        const int top = target->mapTo(content_.data(), QPoint(0, 0)).y();
        const int bottom = top + target->height();
        const int visible = canvas_->height();
        // With a 300 px canvas at offset 0, a widget from 400 to 430 moves the offset to 146,
        // which leaves 16 px below it. When both edges lie outside the view, the bottom decides.
        if (bottom + MARGIN > offset_ + visible) {
            set_offset(bottom + MARGIN - visible);
        } else if (top - MARGIN < offset_) {
            set_offset(top - MARGIN);
        }
    });
}

void ScrollCard::set_offset(int offset)
{
    const int most = std::max(0, region_height_ - canvas_->height());
    offset_ = std::clamp(offset, 0, most);
    if (content_ != nullptr) {
        content_->move(0, -offset_);
    }
    update_bar();
}

void ScrollCard::update_bar()
{
    // setRange can clamp the bar's old value and emit valueChanged, which would feed that stale
    // value to set_offset before setValue runs.
    const QSignalBlocker blocker(bar_);
    const int most = std::max(0, region_height_ - canvas_->height());
    bar_->setRange(0, most);
    bar_->setPageStep(std::max(1, canvas_->height()));
    bar_->setSingleStep(line_step());
    bar_->setValue(offset_);
}

int ScrollCard::line_step() const
{
    // A unit is a tenth of the visible height.
    return std::max(1, canvas_->height() / 10);
}

void ScrollCard::enterEvent(QEnterEvent* event)
{
    Card::enterEvent(event);
    activate_wheel();
}

void ScrollCard::leaveEvent(QEvent* event)
{
    Card::leaveEvent(event);
    // Moving onto one of our own rows or buttons still counts as inside.
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != nullptr && contains_widget(under)) {
        return;
    }
    deactivate_wheel();
}

void ScrollCard::hideEvent(QHideEvent* event)
{
    Card::hideEvent(event);
    // A card hidden under the pointer gives up the application-wide filter too, or it would go on
    // seeing the whole application's events.
    deactivate_wheel();
}

void ScrollCard::activate_wheel()
{
    if (wheel_active_) {
        return;
    }
    wheel_active_ = true;
    // Application-wide, so that rows, buttons and option menus inside the
    // container never take the wheel for themselves.
    qApp->installEventFilter(this);
}

void ScrollCard::deactivate_wheel()
{
    if (!wheel_active_) {
        return;
    }
    wheel_active_ = false;
    qApp->removeEventFilter(this);
}

bool ScrollCard::contains_widget(const QWidget* widget) const
{
    return widget == this || isAncestorOf(widget);
}

bool ScrollCard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        const auto* target = qobject_cast<const QWidget*>(watched);
        // The application-wide filter also sees objects that are not widgets, and widgets outside
        // this card; their wheel events pass on.
        if (!wheel_active_ || target == nullptr || !contains_widget(target)) {
            break;
        }
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int notches = wheel->angleDelta().y();
        // A purely horizontal event does not scroll but is still taken below.
        if (notches != 0) {
            // Qt reports 120 per notch everywhere; the macOS formula counts notches.
            scroll_wheel(IS_MAC ? notches / 120.0 : static_cast<double>(notches));
        }
        wheel->accept();
        return true;
    }
    case QEvent::Resize:
        if (watched == canvas_) {
            resync();
        }
        break;
    case QEvent::LayoutRequest:
        // The content's layout has already handled the request; its size hint is current.
        if (watched == content_) {
            resync();
        }
        break;
    default:
        break;
    }
    return Card::eventFilter(watched, event);
}

}  // namespace orvella::gui
