#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/services/version_stub.hpp"

namespace orvella::gui {

// The encoder installer's outcome; the error text may be absent.
struct InstallOutcome {
    bool ok = false;
    std::optional<std::string> error;
};

// Called on the installer's thread with a fraction from 0 to 1 and a message.
using InstallProgress = std::function<void(double fraction, const std::string& message)>;

// How long the install ping and the update check may take together before
// the splash goes on without them. Each call is bounded by the client's own
// time-out (15 s); a backend that accepts and never answers would otherwise
// hold the splash for two of them.
inline constexpr std::chrono::milliseconds BACKEND_STEPS_BOUND{20000};

// What the splash runs, one call per step. Each may fail or throw; the splash
// carries on regardless. The install and the two backend calls run on
// background threads.
struct SplashServices {
    // Both encoder tools are found; an error when the lookup itself failed.
    std::function<Result<bool>()> tools_present;
    // Runs on the download worker.
    std::function<InstallOutcome(const InstallProgress&)> install_tools;
    std::function<void()> report_install_ping;
    std::function<UpdateInfo(std::string_view current_version)> check_update;
    std::chrono::milliseconds backend_bound = BACKEND_STEPS_BOUND;
};

// The real tool lookup, installer and backend calls.
SplashServices default_splash_services();

}  // namespace orvella::gui
