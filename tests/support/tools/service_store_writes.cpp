// Writes as a running service does, until the file named by its third
// argument appears: a recording record at a time into recordings.json (as a
// recording job ends) and every creator's monitoring flag switched (as
// recordings are stopped and creators paused), each change through the
// stores. Prints "wrote N" with the number of recordings added.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: service_store_writes DATA_DIR PREFIX STOP_FILE\n");
        return 2;
    }
    const std::filesystem::path data_dir = argv[1];
    const std::string prefix = argv[2];
    const std::filesystem::path stop_file = argv[3];
    orvella::CreatorStore creators{data_dir / "creators.json"};
    orvella::RecordingStore recordings{data_dir / "recordings.json"};
    long written = 0;
    std::error_code ec;
    while (!std::filesystem::exists(stop_file, ec)) {
        orvella::Json record{{"creator_id", "c"},
                             {"platform", "tiktok"},
                             {"username", "someone"},
                             {"title", prefix + std::to_string(written)},
                             {"started_at", written}};
        if (auto added = recordings.add(std::move(record)); !added) {
            std::fprintf(stderr, "%s\n", added.error().message.c_str());
            return 1;
        }
        ++written;
        if (auto switched = creators.set_monitoring_all(written % 2 == 0); !switched) {
            std::fprintf(stderr, "%s\n", switched.error().message.c_str());
            return 1;
        }
    }
    std::printf("wrote %ld\n", written);
    return 0;
}
