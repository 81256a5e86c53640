#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "core/base/result.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace orvella {
class SettingsStore;
}

namespace orvella::gui {

// Posts the test notice to an address; runs off the user-interface thread.
using SendTestNotice = std::function<Status(const std::string& url)>;
// The real one: webhook::post of the test notice.
Status send_test_notice(const std::string& url);

// The Settings card "Background & notifications": whether closing the window
// leaves Orvella running in the tray, which moments are told, and the
// notification address with "Save address" and "Send test". The check boxes
// save at once, as the interval menu does; the address is saved by its
// button and shown only redacted in messages.
class NotificationCard final : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QWidget* card = nullptr;
        QCheckBox* keep_running = nullptr;
        QLabel* tray_note = nullptr;
        QCheckBox* live_started = nullptr;
        QCheckBox* recording_saved = nullptr;
        QCheckBox* recording_failed = nullptr;
        QCheckBox* checks_blocked = nullptr;
        QLineEdit* url = nullptr;
        QPushButton* save_url = nullptr;
        QPushButton* send_test = nullptr;
        QLabel* status = nullptr;
    };

    // Appends the card to `column`. Without a tray the first box is off and
    // cannot be changed, and a note says why.
    NotificationCard(QObject* parent, QVBoxLayout* column, QWidget* body, std::shared_ptr<SettingsStore> store,
                     bool tray_available, SendTestNotice send_test = send_test_notice);

    // Fills the widgets from settings.json; status lines keep their message.
    void load();

    void _save_url();
    void _send_test();

    [[nodiscard]] const Widgets& widgets() const { return w_; }
    [[nodiscard]] bool test_running() const { return test_running_; }

private:
    void save_switch(QCheckBox* box, const std::string& key);
    void show_status(const QString& text, std::string_view color);

    std::shared_ptr<SettingsStore> store_;
    bool tray_available_ = false;
    SendTestNotice send_test_;
    Widgets w_;
    bool test_running_ = false;
};

}  // namespace orvella::gui
