/*
 * Answers GET requests from a table of paths that the test fills, and logs each one as it arrives.
 * The handler runs on the server's side while the test changes the table or reads the log, so both
 * are guarded by one mutex. Setting a path again replaces its answer for later requests.
 */
#include "support/download_host.hpp"

#include <algorithm>

#include <httplib.h>

namespace orvella::test {

DownloadHost::DownloadHost() : server_(std::make_unique<LocalHttpServer>())
{
    server_->server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        Entry entry;
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(record_request(request));
            if (const auto it = entries_.find(request.path); it != entries_.end()) {
                // Copied under the lock, so the body can go out without it and a later serve()
                // does not touch an answer already under way.
                entry = it->second;
                known = true;
            }
        }
        if (!known) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        } else if (!entry.location.empty()) {
            response.set_redirect(root_url() + entry.location);
        } else if (entry.status != 200) {
            response.status = entry.status;
            response.set_content("<html><body>error</body></html>", "text/html");
        } else if (entry.with_length) {
            response.set_content(entry.bytes, "application/zip");
        } else {
            // The provider is called after this handler has returned, when entry is gone, so the
            // lambda shares ownership of the bytes.
            auto bytes = std::make_shared<std::string>(std::move(entry.bytes));
            response.set_chunked_content_provider(
                "application/zip", [bytes](std::size_t offset, httplib::DataSink& sink) {
                    // Odd-sized pieces, so that blocks never line up with writes.
                    const std::size_t piece = std::min<std::size_t>(100000, bytes->size() - offset);
                    if (piece > 0) {
                        sink.write(bytes->data() + offset, piece);
                    }
                    // A body of 250000 bytes goes out as 100000, 100000 and 50000, and the last
                    // piece ends it. An empty body writes nothing and ends on the first call.
                    if (offset + piece >= bytes->size()) {
                        sink.done();
                    }
                    return true;
                });
        }
    });
}

DownloadHost::~DownloadHost()
{
    // Stops the server while the table, log and mutex its handler uses still exist.
    server_->stop();
}

std::string DownloadHost::root_url() const
{
    return server_->root_url();
}
std::string DownloadHost::url(std::string_view path) const
{
    return root_url() + std::string(path);
}

void DownloadHost::serve(const std::string& path, std::string bytes, bool with_content_length)
{
    std::lock_guard lock(mutex_);
    entries_[path] = Entry{std::move(bytes), with_content_length, 200, {}};
}

void DownloadHost::fail(const std::string& path, int status)
{
    std::lock_guard lock(mutex_);
    entries_[path] = Entry{{}, true, status, {}};
}

void DownloadHost::redirect(const std::string& path, const std::string& to_path)
{
    std::lock_guard lock(mutex_);
    entries_[path] = Entry{{}, true, 200, to_path};
}

std::vector<RecordedRequest> DownloadHost::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int DownloadHost::hits(std::string_view path) const
{
    std::lock_guard lock(mutex_);
    // Counts from the log, so requests answered with 404 are included.
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

}  // namespace orvella::test
