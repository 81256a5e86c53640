#pragma once

#include <functional>
#include <vector>

#include "core/services/logging.hpp"

namespace orvella {

// Calls each listener once, in order, on the calling thread. The caller takes
// the snapshot under its lock and calls this after releasing it. A failing
// listener is skipped so the others and the change itself are unaffected.
template <class... Args>
void notify_listeners(const std::vector<std::function<void(Args...)>>& listeners, const Args&... args)
{
    for (const auto& listener : listeners) {
        try {
            if (listener) {
                listener(args...);
            }
        } catch (const std::exception& error) {
            logging::get_logger("listeners")->debug("A change listener failed: {}", error.what());
        } catch (...) {
            logging::get_logger("listeners")->debug("A change listener failed");
        }
    }
}

}  // namespace orvella
