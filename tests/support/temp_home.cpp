/*
 * Points HOME or another variable at a test value for an object's lifetime, and reads and writes
 * whole files. TempHome and ScopedEnv save the old value before changing it and restore it when
 * destroyed; nullopt stands for a variable that was not set, which is then unset again. The
 * environment belongs to the whole process, so objects changing the same variable must go in
 * reverse order.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace orvella::test {
namespace {

std::optional<std::string> get_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

TempHome::TempHome() : old_home_(get_env("HOME"))
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    set_env("HOME", path_.string());
}

TempHome::~TempHome()
{
    set_env("HOME", old_home_);
    std::error_code ec;
    // Undo any permission changes a test made, so that the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Done before increment(ec), which is what enters the folder, so one with mode 000 can be
        // read by then.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// old_ is looked up through name_, so name_ must be declared first in the class.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get_env(name_))
{
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv()
{
    set_env(name_, old_);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, just like an empty one.
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace orvella::test
