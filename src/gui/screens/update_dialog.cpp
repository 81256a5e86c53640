#include "gui/screens/update_dialog.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/services/logging.hpp"
#include "gui/dialogs.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {
namespace {

constexpr int WIDTH = 440;
constexpr int HEIGHT = 280;
// The card's inner width, and the lines of message its height leaves room for.
constexpr int TEXT_WIDTH = WIDTH - 2 * 20 - 2 * 24;
constexpr int MESSAGE_LINES = 4;

QString latest_of(const UpdateInfo& info)
{
    return info.latest_version.empty() ? QStringLiteral("?") : QString::fromStdString(info.latest_version);
}

// Drops clicks and keys meant for the owner's window, as an input grab
// would, without taking that window's close box away as a modal dialog does.
class OwnerInputGuard final : public QObject {
public:
    OwnerInputGuard(QObject* parent, const QWidget* owner) : QObject(parent), owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            const auto* target = qobject_cast<const QWidget*>(watched);
            if (owner_ != nullptr && target != nullptr && target->window() == owner_) {
                event->accept();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<const QWidget> owner_;
};

QLabel* add_label(QVBoxLayout* column, QWidget* parent, const QString& text, int size, bool bold,
                  std::string_view color)
{
    QLabel* label = make_text_label(parent, text, size, bold, color);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(label);
    return label;
}

}  // namespace

bool open_in_browser(const QUrl& url)
{
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    logging::get_logger("desktop_open")
        ->warn("Could not open {}: no program of the desktop took it", url.toDisplayString().toStdString());
    return false;
}

UpdateDialog::UpdateDialog(QWidget* owner, UpdateInfo info, std::function<void()> on_continue, OpenUrl open_url)
    : QDialog(owner), info_(std::move(info)), on_continue_(std::move(on_continue)), open_url_(std::move(open_url))
{
    setWindowTitle(QStringLiteral("Update Available"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(WIDTH, HEIGHT);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qcolor(COLORS["bg"]));
    setPalette(palette);
    if (owner != nullptr) {
        input_guard_ = new OwnerInputGuard(this, owner->window());
        qApp->installEventFilter(input_guard_);
    }
    _center_dialog(this, owner, WIDTH, HEIGHT);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* card = new Card(this);
    card->set_fill(qcolor(COLORS["surface"]));
    card->set_radius(12);
    card->set_border(qcolor(COLORS["border"]), 1);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    add_label(column, card, QStringLiteral("Update available"), 20, true, COLORS["text"]);
    column->addSpacing(8);
    // The prompt has a fixed size: a message longer than its four lines, or a
    // version longer than its one, ends in "…" and is whole in the tooltip.
    const QString full_message = message_text(info_);
    QLabel* message = add_label(column, card, QString(), 13, false, COLORS["muted"]);
    message->setObjectName(QStringLiteral("message"));
    message->setText(elide_lines(full_message, message->font(), TEXT_WIDTH, MESSAGE_LINES));
    if (message->text() != full_message) {
        message->setToolTip(plain_tooltip(full_message));
    }
    column->addSpacing(8);
    auto* latest = new ElidedLabel(card, QStringLiteral("Latest version: ") + latest_of(info_), 12, false, "muted");
    latest->setObjectName(QStringLiteral("latest"));
    latest->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(latest);
    column->addSpacing(20);
    column->addStretch(1);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* get = new QPushButton(QStringLiteral("Download Update"), card);
    get->setObjectName(QStringLiteral("download"));
    ButtonLook look = default_button_look();
    look.fill = qhex(COLORS["accent"]);
    look.hover = qhex(COLORS["accent_hover"]);
    set_button_look(get, look);
    auto* later = new QPushButton(QStringLiteral("Continue anyway"), card);
    later->setObjectName(QStringLiteral("continue"));
    style_secondary_button(later);
    for (QPushButton* button : {get, later}) {
        button->setFixedHeight(36);
        button->setFont(ui_font(13));
        // Enter presses the focused button; Escape is "Continue anyway".
        button->setAutoDefault(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setCursor(Qt::PointingHandCursor);
    }
    get->setDefault(true);
    row->addWidget(get, 0, Qt::AlignLeft);
    row->addStretch(1);
    row->addWidget(later, 0, Qt::AlignRight);
    column->addLayout(row);

    connect(get, &QPushButton::clicked, this, [this] { download(); });
    connect(later, &QPushButton::clicked, this, [this] { continue_anyway(); });
    show();
    activateWindow();
    get->setFocus(Qt::ActiveWindowFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);  // the focus ring shows what Enter presses
}

QString UpdateDialog::message_text(const UpdateInfo& info)
{
    if (info.message && !info.message->empty()) {
        return QString::fromStdString(*info.message);
    }
    return QStringLiteral("Version %1 is ready to download.").arg(latest_of(info));
}

void UpdateDialog::download()
{
    if (!info_.download_url || info_.download_url->empty()) {
        return;
    }
    // Only web addresses: a file or custom-scheme link from the network
    // must not start a local program. Read tolerantly, as a browser's address
    // bar does, so that an installer name with a space still opens.
    const QUrl url(QString::fromStdString(*info_.download_url), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http") || url.host().isEmpty()) {
        logging::get_logger("update")->warn("Ignoring a download address that is not a web address: {}",
                                            *info_.download_url);
        return;
    }
    if (open_url_) {
        (void)open_url_(url);  // a failure is logged where it happened
    }
}

void UpdateDialog::continue_anyway()
{
    if (continued_) {
        return;
    }
    continued_ = true;
    if (input_guard_ != nullptr) {
        qApp->removeEventFilter(input_guard_);
    }
    hide();
    deleteLater();
    if (on_continue_) {
        on_continue_();
    }
}

void UpdateDialog::reject()
{
    continue_anyway();
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    continue_anyway();
}

}  // namespace orvella::gui
