/*
 * Turns a set of callbacks into keyboard shortcuts that belong to their window, with the callbacks
 * held once and shared by the handlers.
 */
#include "gui/window_keys.hpp"

#include <memory>

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "gui/app_window.hpp"

namespace orvella::gui {
namespace {

void bind(QWidget* window, const QKeySequence& keys, std::function<void()> action)
{
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    // With window as the context object, the connection ends when the window is destroyed.
    QObject::connect(shortcut, &QShortcut::activated, window, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

}  // namespace

void install_window_keys(QWidget* window, WindowKeys keys)
{
    // One copy outlives this call, owned jointly by the handlers below.
    const auto shared = std::make_shared<WindowKeys>(std::move(keys));
    for (std::size_t index = 0; index < TABS.size(); ++index) {
        const QString tab = QString::fromLatin1(TABS[index].key);
        // The digit key codes follow one another, so index 0 gives Ctrl+1 and index 3 gives
        // Ctrl+4. This holds up to index 8, Ctrl+9.
        const int digit = static_cast<int>(Qt::Key_1) + static_cast<int>(index);
        bind(window, QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(digit))), [shared, tab] {
            if (shared->show_tab) {
                shared->show_tab(tab);
            }
        });
    }
    bind(window, QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Q)), [shared] {
        if (shared->quit) {
            shared->quit();
        }
    });
    bind(window, QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_F)), [shared] {
        if (shared->find_creator) {
            shared->find_creator();
        }
    });
}

}  // namespace orvella::gui
