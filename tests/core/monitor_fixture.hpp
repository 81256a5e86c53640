#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/monitor/monitor.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "monitor_test_support.hpp"
#include "support/temp_home.hpp"

namespace orvella::test {

// A monitor over real stores in a temporary home, with the fake site and
// fake recorders; the loop's waits last 5 ms per interval second.
class MonitorFixture : public ::testing::Test {
protected:
    MonitorFixture();
    ~MonitorFixture() override;

    // Builds the monitor once; options left empty get the fakes.
    MonitorService& monitor(MonitorOptions options = {});

    // Adds a creator and returns its id.
    std::string add_creator(const std::string& username, bool monitoring);
    bool monitoring_flag(const std::string& creator_id) const;
    std::vector<Json> library() const;

    // A live answer with the stream URL "http://streams.test/{username}.flv".
    static SiteAnswer live(const std::string& username, std::optional<std::string> title = "A title");
    static std::string stream_url(const std::string& username);

    // Finds the creator live in one pass and waits until its recorder runs.
    std::shared_ptr<FakeRecorder> start_recording_of(const std::string& creator_id, const std::string& username);

    TempHome home;
    LogCapture logs;
    std::shared_ptr<CreatorStore> creators;
    std::shared_ptr<RecordingStore> recordings;
    std::shared_ptr<SettingsStore> settings;
    std::filesystem::path recordings_folder;
    FakeSite site;
    FakeRecorders recorders;
    StatusLog statuses;

private:
    std::unique_ptr<MonitorService> monitor_;
};

}  // namespace orvella::test
