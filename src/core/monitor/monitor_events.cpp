// The monitor's event listeners: registration and delivery.

#include <utility>
#include <vector>

#include "core/monitor/monitor_state.hpp"

namespace orvella {

void MonitorService::add_event_listener(EventListener listener)
{
    const StateGuard guard(state_->lock);
    state_->event_listeners.push_back(std::move(listener));
}

void MonitorState::tell(const MonitorEvent& event)
{
    std::vector<MonitorService::EventListener> listeners;
    {
        const StateGuard guard(lock);
        listeners = event_listeners;
    }
    for (const auto& listener : listeners) {
        try {
            if (listener) {
                listener(event);
            }
        } catch (...) {  // NOLINT(bugprone-empty-catch): a listener's failure is its own
        }
    }
}

}  // namespace orvella
