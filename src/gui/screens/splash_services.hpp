#pragma once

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

// What the splash runs, one call per step. Each may fail or throw; the splash
// carries on regardless.
struct SplashServices {
    // Both encoder tools are found; an error when the lookup itself failed.
    std::function<Result<bool>()> tools_present;
    // Runs on the download worker.
    std::function<InstallOutcome(const InstallProgress&)> install_tools;
    std::function<void()> report_install_ping;
    std::function<UpdateInfo(std::string_view current_version)> check_update;
};

// The real tool lookup, installer and backend calls (the latter through
// the backend helper program when one is set).
SplashServices default_splash_services();

}  // namespace orvella::gui
