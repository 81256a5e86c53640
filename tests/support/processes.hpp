#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace orvella::test {

// Whether a process with this id runs (a zombie, ended but not yet
// collected, does not count), read from /proc.
bool process_running(pid_t pid);

// The running processes (zombies left out) one of whose arguments contains
// `text`, read from /proc.
std::vector<pid_t> processes_with_argument(const std::string& text);

}  // namespace orvella::test
