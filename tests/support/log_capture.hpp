#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::test {

struct CapturedLine {
    std::string level;  // "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"
    std::string logger;
    std::string message;
};

// Records every line that reaches the root log sinks while the object lives.
class LogCapture final {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<CapturedLine> lines() const;
    // Messages of one level, in order.
    [[nodiscard]] std::vector<std::string> messages(std::string_view level) const;
    void clear();

    class Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace orvella::test
