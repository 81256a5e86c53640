#include "core/services/archive_checksum.hpp"

#include <algorithm>
#include <cctype>

#include "core/platform/http.hpp"

namespace orvella::archive_checksum {
namespace {

constexpr std::size_t SHA256_HEX_LENGTH = 64;

bool is_hex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

Result<std::string> parse(std::string_view text, std::string_view archive_name)
{
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        return Error{"more than one line"};
    }
    if (text.size() < SHA256_HEX_LENGTH || !std::all_of(text.begin(), text.begin() + SHA256_HEX_LENGTH, is_hex)) {
        return Error{"no SHA-256 digest at the start"};
    }
    const std::string digest = lower(text.substr(0, SHA256_HEX_LENGTH));
    std::string_view rest = text.substr(SHA256_HEX_LENGTH);
    if (rest.empty()) {
        return digest;
    }
    if (!is_blank(rest.front())) {
        return Error{"the digest is longer than SHA-256"};
    }
    while (!rest.empty() && is_blank(rest.front())) {
        rest.remove_prefix(1);
    }
    if (rest.starts_with('*')) {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest != archive_name) {
        return Error{"it names another file"};
    }
    return digest;
}

std::string file_name_of(std::string_view url)
{
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    const auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::optional<std::string> origin_of(std::string_view url)
{
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) {
        return std::nullopt;
    }
    const std::string_view scheme = url.substr(0, separator);
    const bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
    const std::string_view rest = url.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (!scheme_ok || authority.empty() || authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    return lower(scheme) + "://" + lower(authority);
}

Result<std::string> fetch(const std::string& checksum_url, const std::string& archive_url, const FetchLimits& limits)
{
    const auto origin = origin_of(checksum_url);
    if (!origin || origin != origin_of(archive_url)) {
        return Error{"the checksum file " + checksum_url + " is not on the archive's host"};
    }
    http::Request request;
    request.url = checksum_url;
    request.headers.emplace_back("User-Agent", "Orvella/1.0");
    request.connect_timeout = limits.io_timeout;
    request.stall_timeout = limits.io_timeout;
    request.timeout = limits.io_timeout;
    request.max_body_bytes = limits.max_bytes;
    auto response = http::send(request);
    if (!response) {
        return Error{"cannot read the checksum file " + checksum_url + ": " + response.error().message};
    }
    const auto& answer = response.value();
    if (answer.status < 200 || answer.status > 299) {
        return Error{"cannot read the checksum file " + checksum_url + ": HTTP " + std::to_string(answer.status)};
    }
    if (!answer.effective_url.empty() && origin_of(answer.effective_url) != origin) {
        return Error{"the checksum file " + checksum_url + " was redirected to another host"};
    }
    auto digest = parse(answer.body, file_name_of(archive_url));
    if (!digest) {
        return Error{"malformed checksum file " + checksum_url + ": " + digest.error().message};
    }
    return digest;
}

}  // namespace orvella::archive_checksum
