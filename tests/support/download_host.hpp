#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/local_server.hpp"

namespace orvella::test {

// A file host on loopback for downloads: each path serves fixed bytes, with
// or without a Content-Length header, or fails with a status. Requests are
// recorded.
class DownloadHost final {
public:
    DownloadHost();
    ~DownloadHost();
    DownloadHost(const DownloadHost&) = delete;
    DownloadHost& operator=(const DownloadHost&) = delete;

    [[nodiscard]] std::string root_url() const;
    [[nodiscard]] std::string url(std::string_view path) const;  // root_url() + path

    // Without a length the body goes out in chunked encoding.
    void serve(const std::string& path, std::string bytes, bool with_content_length = true);
    void fail(const std::string& path, int status);
    void redirect(const std::string& path, const std::string& to_path);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] int hits(std::string_view path) const;

private:
    struct Entry {
        std::string bytes;
        bool with_length = true;
        int status = 200;
        std::string location;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::vector<RecordedRequest> requests_;
    std::unique_ptr<LocalHttpServer> server_;
};

}  // namespace orvella::test
