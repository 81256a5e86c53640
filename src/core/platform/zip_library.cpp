/*
 * Opens libzip at run time and hands out a table of its functions. The first call of api() loads
 * the library and has bind_all fill the table; later calls reuse that stored outcome.
 */
#include "core/platform/zip_library.hpp"

#include "core/platform/dynamic_library.hpp"

namespace orvella::zip_library {
namespace {

using dynamic_library::bind;

// The names libzip's own builds give the library on each system.
#if defined(_WIN32)
constexpr const char* LIBZIP_NAME = "zip.dll";
#elif defined(__APPLE__)
// The number selects one binary interface, which has to agree with the zip.h that Api takes its
// function types from.
constexpr const char* LIBZIP_NAME = "libzip.5.dylib";
#else
constexpr const char* LIBZIP_NAME = "libzip.so.4";
#endif

// Returns an empty string on success. Binding stops at the first name that fails, so the table may
// then be half filled. A field added to Api needs its line here, or it stays null.
std::string bind_all(void* library, Api& api)
{
    const bool complete =
        bind(library, "zip_error_init", api.error_init) && bind(library, "zip_error_fini", api.error_fini) &&
        bind(library, "zip_error_strerror", api.error_strerror) &&
        bind(library, "zip_source_buffer_create", api.source_buffer_create) &&
        bind(library, "zip_source_free", api.source_free) &&
        bind(library, "zip_open_from_source", api.open_from_source) && bind(library, "zip_discard", api.discard) &&
        bind(library, "zip_get_num_entries", api.get_num_entries) && bind(library, "zip_stat_init", api.stat_init) &&
        bind(library, "zip_stat_index", api.stat_index) &&
        bind(library, "zip_file_get_external_attributes", api.file_get_external_attributes) &&
        bind(library, "zip_fopen_index", api.fopen_index) && bind(library, "zip_fread", api.fread) &&
        bind(library, "zip_fclose", api.fclose) && bind(library, "zip_strerror", api.strerror) &&
        bind(library, "zip_file_strerror", api.file_strerror);
    return complete ? std::string() : dynamic_library::MISSING_ENTRY_POINT;
}

}  // namespace

const Api* api(std::string* failure)
{
    // Opened once, under the initialisation guard of a local static; never
    // closed, as libcrypto, which it brings, keeps process-wide state.
    static const auto loaded = dynamic_library::load<Api>(LIBZIP_NAME, bind_all);
    // A failed load is kept as well, so later calls report it again without another try.
    return dynamic_library::api_of(loaded, failure);
}

}  // namespace orvella::zip_library
