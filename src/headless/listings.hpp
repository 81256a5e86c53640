#pragma once

#include "core/app_services.hpp"
#include "headless/command_line.hpp"
#include "headless/creator_commands.hpp"

namespace orvella::headless {

// `list`: one creator per line, in list order: the username, monitoring
// "on" or "off", and, while the service or the desktop application runs on
// the folder, the status it shows (read from its status file, see
// monitor/status_file.hpp). With nothing running a note on the error stream
// says why the statuses are missing.
//
// `list --json`:
//   {"running": {"pid": 4242, "program": "orvella-headless"} or null,
//    "creators": [{"id": "…", "platform": "tiktok", "username": "alice",
//                  "monitoring": true, "status": "Live · Recording" or null}]}
int list_creators(const AppServices& services, const Invocation& invocation, Streams streams);

// `recordings`: the library, newest first, one recording per line: start
// time, duration, size, creator, title and file path, in the Recordings
// screen's formats.
//
// `recordings --json`:
//   {"recordings": [{"id", "creator_id", "username", "title", "file_path",
//                    "file_size", "duration", "started_at", "ended_at":
//                    each as stored, null when missing,
//                    "display": {"title", "creator", "duration", "size",
//                                "started"}: the texts shown}]}
int list_recordings(const AppServices& services, const Invocation& invocation, Streams streams);

}  // namespace orvella::headless
