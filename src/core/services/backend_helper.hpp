#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/services/version_stub.hpp"

namespace orvella::backend_helper {

// The start-up calls to the backend (install ping, update check) load
// libcurl, OpenSSL, GnuTLS, Kerberos and LDAP, several MB that would stay in
// the process for its whole life although nothing else may need them. So
// they run in a short-lived copy of the program, started as
//   <program> --backend-call install-ping
//   <program> --backend-call check-update <current version>
// which prints the server's answer (the envelope of the backend client) as
// one JSON object on standard output and its log records as JSON lines on
// standard error. The update record is read from the envelope here.
inline constexpr std::string_view CALL_FLAG = "--backend-call";

// Time allowed for one call: the client's own 15 s limit, the device
// identifier's 5 s machine-id lookup, and the start of the program.
inline constexpr std::chrono::seconds CALL_DEADLINE{30};

// The program side: when argv asks for a backend call, makes it and returns
// the exit status; nullopt when argv asks for something else.
std::optional<int> serve_if_asked(int argc, char** argv);

// The program that serves the calls, normally the running executable. While
// none is set, the calls run in this process.
void set_program(std::optional<std::filesystem::path> program);
std::optional<std::filesystem::path> program();

// The calls, through the program when one is set. A
// program that cannot be started leaves the call to this process; one that
// fails or answers with no JSON object counts as a failed call (no update,
// one warning).
UpdateInfo check_update(std::string_view current_version);
void report_install_ping();

// Passes one log line of the program to this process's loggers; lines that
// are not log records are dropped.
void replay_log_line(std::string_view line);

}  // namespace orvella::backend_helper
