#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace orvella {

// A failure that crosses a module line: a readable message and, where the
// operating system gave one, its error code.
struct Error {
    std::string message;
    std::error_code code{};
};

// A value or an error; modules return these instead of throwing.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> state_;
};

struct Ok {};
using Status = Result<Ok>;

inline Error error_from_errno(const std::string& what, int err)
{
    std::error_code code(err, std::generic_category());
    return Error{what + ": " + code.message(), code};
}

inline Error error_from_code(const std::string& what, std::error_code code)
{
    return Error{what + ": " + code.message(), code};
}

}  // namespace orvella
